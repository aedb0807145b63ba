/*
 * Reads card text line by line, with the current section as the only state: a header picks the
 * module, and the settings after it go there. The first bad line ends the load, and settings made
 * before it stay in force.
 */
#include "card_file.h"

#include <fstream>
#include <sstream>

namespace korvel::sim {

namespace {

std::string_view trim(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    // Cannot fail, since a character that is not blank was found above.
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string load_card_text(virtual_reader& reader, const std::string& text)
{
    // Held to the end, so other users of the lock never meet a half-loaded setup.
    auto guard = reader.lock();
    std::istringstream in(text);
    std::string raw;
    card_module* section = nullptr;
    for (int number = 1; std::getline(in, raw); ++number) {
        const std::string_view line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        // A lone "[" fails this test, so size() - 2 cannot wrap.
        if (line.front() == '[' && line.back() == ']') {
            const std::string_view name = trim(line.substr(1, line.size() - 2));
            section = reader.module_named(name);
            if (!section) return where + "unknown section [" + std::string(name) + "]";
            continue;
        }
        // Splits at the first '=', so a value may itself contain one.
        const auto eq = line.find('=');
        if (!section || eq == std::string_view::npos) return where + "expected [section] or key = value";
        const std::string_view key = trim(line.substr(0, eq));
        if (!section->configure(key, trim(line.substr(eq + 1))))
            return where + "[" + std::string(section->name()) + "] does not take '" + std::string(key) + "'";
    }
    return {};
}

std::string load_card_file(virtual_reader& reader, const std::string& path)
{
    std::ifstream in(path);
    if (!in) return "cannot read " + path;
    std::stringstream text;
    text << in.rdbuf();
    return load_card_text(reader, text.str());
}

}  // namespace korvel::sim

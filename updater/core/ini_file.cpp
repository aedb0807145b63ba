/*
 * Keeps INI text as a list of lines, with an index of sections and entries that refer back to the
 * lines by number. Parsing fills the lines and builds the index through the line classifier;
 * lookups read only the index. A change edits the lines and then builds the index anew, so
 * pointers got from a lookup end with the next change. Saving joins the lines again, which is how
 * comments and unknown lines survive.
 */
#include "ini_file.h"

#include "files.h"
#include "version_number.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace updater {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view trim(std::string_view s)
{
    size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

std::string_view unquote(std::string_view v)
{
    // The length check keeps a single quote character from counting as both ends of a pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// Independent of the locale, unlike tolower; bytes outside A to Z pass unchanged.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

const IniEntry* IniSection::find(std::string_view key) const
{
    for (const auto& e : entries)
        if (equalsIgnoreCase(e.key, key)) return &e;
    return nullptr;
}

IniLine classifyIniLine(std::string_view line)
{
    line = trim(line);
    if (line.empty() || line.front() == ';') return {};
    // Tested before the equals sign, so "[a=b]" is a section. A line that opens a bracket and
    // never closes it is Other, even with an equals sign in it.
    if (line.front() == '[') {
        size_t close = line.find(']');
        if (close == std::string_view::npos) return {};
        // For "[Sys]" the bracket closes at 4, so three characters from 1 are the name. Text after
        // the bracket is ignored.
        return {IniLine::Kind::Section, trim(line.substr(1, close - 1)), {}};
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) return {};
    // The first equals sign splits, so "k=a=b" has the value "a=b". Blanks go before the quotes
    // do, so blanks inside quotes survive.
    return {IniLine::Kind::Entry, key, unquote(trim(line.substr(eq + 1)))};
}

void forEachIniLine(std::string_view text, const std::function<void(std::string_view line)>& visit)
{
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        visit(line);
        // Text that ends in a line break leaves the loop by its condition instead, so no empty
        // extra line is visited.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

IniFile IniFile::parse(std::string_view text)
{
    IniFile ini;
    ini.bom_ = text.starts_with(kBom);
    // The first line break decides for the whole file, and mixed line ends become uniform when
    // written. Text without any break keeps the default CR LF.
    size_t firstBreak = text.find('\n');
    if (firstBreak != std::string_view::npos && (firstBreak == 0 || text[firstBreak - 1] != '\r'))
        ini.eol_ = "\n";
    forEachIniLine(text, [&](std::string_view line) { ini.lines_.emplace_back(line); });
    ini.reindex();
    return ini;
}

IniFile IniFile::load(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(text);
}

IniFile IniFile::loadForChange(const std::filesystem::path& file)
{
    std::error_code ec;
    // Only a clear "not there" reads as empty. When the question itself fails, ec is set and the
    // open below decides.
    if (!std::filesystem::exists(file, ec) && !ec) return {};
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) throw std::runtime_error("cannot read " + file.string());
    return parse(text);
}

// Must run after every change to lines_, as an insertion shifts the numbers of the lines behind
// it. Entries ahead of the first section are not indexed. Sections of the same name stay separate,
// so a key found only in the second one is not seen by a lookup.
void IniFile::reindex()
{
    sections_.clear();
    for (size_t i = 0; i < lines_.size(); ++i) {
        IniLine line = classifyIniLine(lines_[i]);
        if (line.kind == IniLine::Kind::Section)
            sections_.push_back(IniSection{std::string(line.name), i, {}});
        else if (line.kind == IniLine::Kind::Entry && !sections_.empty())
            sections_.back().entries.push_back(IniEntry{std::string(line.name), std::string(line.value), i});
    }
}

const IniSection* IniFile::section(std::string_view name) const
{
    for (const auto& s : sections_)
        if (equalsIgnoreCase(s.name, name)) return &s;
    return nullptr;
}

std::optional<std::string> IniFile::value(std::string_view sectionName, std::string_view key) const
{
    const IniSection* s = section(sectionName);
    if (s == nullptr) return std::nullopt;
    const IniEntry* e = s->find(key);
    if (e == nullptr) return std::nullopt;
    return e->value;
}

// The fallback stands in for a missing section or key only; a key with nothing after its equals
// sign gives empty text.
std::string IniFile::text(std::string_view sectionName, std::string_view key, std::string_view fallback) const
{
    return value(sectionName, key).value_or(std::string(fallback));
}

int IniFile::integer(std::string_view sectionName, std::string_view key, int fallback) const
{
    auto v = value(sectionName, key);
    if (!v) return fallback;
    return parseInteger(*v).value_or(fallback);
}

void IniFile::set(std::string_view sectionName, std::string_view key, std::string_view value)
{
    const IniSection* s = section(sectionName);
    if (s == nullptr) {
        std::string header(1, '[');
        header.append(sectionName).push_back(']');
        lines_.push_back(std::move(header));
        lines_.push_back(std::string(key) + "=" + std::string(value));
    } else if (const IniEntry* e = s->find(key)) {
        // The key keeps the spelling it has in the file, but quotes and blanks around the old
        // value are not carried over.
        lines_[e->line] = e->key + "=" + std::string(value);
    } else {
        size_t after = s->entries.empty() ? s->line : s->entries.back().line;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after + 1),
                      std::string(key) + "=" + std::string(value));
    }
    reindex();
}

// Each line gets a line break, so a file whose last line had none gains one.
std::string IniFile::serialize() const
{
    std::string out;
    if (bom_) out += kBom;
    for (const auto& line : lines_) {
        out += line;
        out += eol_;
    }
    return out;
}

void IniFile::save(const std::filesystem::path& file) const
{
    writeFileAtomically(file, serialize());
}

}  // namespace updater

/*
 * Merges the list files of a folder into one list of items and works out the relative path at
 * which an item is stored. buildItemList takes the files in natural order and passes each one's
 * text to addListFile, which collects a section's keys and adds the item when the section ends.
 * The first item of a name wins, so the order from naturalLess decides whose type, size and date
 * stand.
 */
#include "item_list.h"

#include "ini_file.h"
#include "local_paths.h"
#include "text_codec.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace updater {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view digitRun(std::string_view s, size_t& i)
{
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    // The last digit stays, so "007" gives "7" and "000" gives "0", while i has moved past the
    // zeros too.
    std::string_view run = s.substr(start, i - start);
    while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
    return run;
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

bool ItemList::add(Item item)
{
    if (!names_.insert(item.name).second) return false;
    items_.push_back(std::move(item));
    return true;
}

bool isBinItem(const Item& item)
{
    return equalsIgnoreCase(item.type, "BIN");
}

bool isScriptItem(const Item& item)
{
    return equalsIgnoreCase(item.type, "SCRIPTS");
}

std::vector<std::string> itemPath(const Item& item)
{
    std::string_view path = item.name;
    if (isBinItem(item)) {
        // The server keeps the program's files in its bin folder; they install at the top.
        if (path.size() < 4 || !equalsIgnoreCase(path.substr(0, 3), "bin") ||
            (path[3] != '/' && path[3] != '\\'))
            throw std::runtime_error(
                "a BIN item's name must begin with bin/, the server's folder of the program's files");
        path.remove_prefix(4);
    }
    // A GBK character may have the backslash's byte as its second one, so the text is converted
    // before it is split into components.
    auto components = relativeComponents(gbkToUtf8(path));
    if (!components) throw std::runtime_error("the item's path leaves the staging folder");
    return *components;
}

bool naturalLess(std::string_view a, std::string_view b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::string_view x = digitRun(a, i);
            std::string_view y = digitRun(b, j);
            // Without leading zeros the longer run is the larger number, so no conversion is
            // needed that a long run could overflow: "6" comes before "10" because 1 < 2.
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            continue;
        }
        char ca = lower(a[i++]);
        char cb = lower(b[j++]);
        // Compared as unsigned, so that bytes above 127 sort after ASCII whether or not char is
        // signed.
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;  // equal but for case or leading zeros: keep a fixed order
}

std::vector<std::filesystem::path> listFiles(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // is_regular_file follows links, hence the separate test for one. An error here skips just
        // this entry, as the increment sets ec anew.
        if (name.starts_with('.') || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(), [](const auto& x, const auto& y) {
        return naturalLess(x.filename().string(), y.filename().string());
    });
    return files;
}

namespace {

// Section names compared without regard to case, as views into the list file.
struct FoldedHash {
    // FNV-1a over the lowered letters: names that FoldedEqual holds equal must hash alike, or
    // "Main" and "MAIN" would both enter the set.
    std::size_t operator()(std::string_view s) const
    {
        std::size_t h = 14695981039346656037ull;
        for (char c : s) h = (h ^ static_cast<unsigned char>(lower(c))) * 1099511628211ull;
        return h;
    }
};
struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const { return equalsIgnoreCase(a, b); }
};

// The four keys of one section of a list file; the first of a repeated key wins.
struct SectionFields {
    std::optional<std::string_view> name, type, size, date;

    void take(std::string_view key, std::string_view value)
    {
        // A key that came first with an empty value counts as set, so a later repeat does not fill
        // it; other keys are ignored.
        for (auto [field, fieldKey] :
             {std::pair{&name, "Name"}, {&type, "type"}, {&size, "Size"}, {&date, "Date"}})
            if (!*field && equalsIgnoreCase(key, fieldKey)) *field = value;
    }
};

}  // namespace

void addListFile(ItemList& list, std::string_view text)
{
    // Read straight from the text: list files may hold a great many items.
    std::unordered_set<std::string_view, FoldedHash, FoldedEqual> seen;
    std::optional<SectionFields> current;
    // Closes the open section, if there is one. Missing keys become empty texts, and the views are
    // copied into strings here, so the items outlive the list file's text.
    auto finish = [&] {
        if (!current) return;
        std::string name(current->name.value_or(""));
        if (!list.isListed(name))
            list.add(Item{std::move(name), std::string(current->type.value_or("")),
                          std::string(current->size.value_or("")), std::string(current->date.value_or(""))});
        current.reset();
    };
    bool skipping = false;
    forEachIniLine(text, [&](std::string_view raw) {
        IniLine line = classifyIniLine(raw);
        if (line.kind == IniLine::Kind::Section) {
            finish();
            // A repeated section name reads as its first occurrence, whose item is taken already.
            skipping = !seen.insert(line.name).second;
            // finish has emptied current, so the entries of a repeated section, like those before
            // the first section, find nothing to go into.
            if (!skipping) current.emplace();
        } else if (line.kind == IniLine::Kind::Entry && current && !skipping) {
            current->take(line.name, line.value);
        }
    });
    // No section line follows the last section, so it is closed here.
    finish();
}

ItemList buildItemList(const std::filesystem::path& dir)
{
    ItemList list;
    for (const auto& file : listFiles(dir)) addListFile(list, readFile(file));
    return list;
}

}  // namespace updater

// The list of items to fetch, merged from the list files of the newer versions:
// one item per distinct Name (exact, case-sensitive), the first list file that
// names an item giving its type, size and date.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace updater {

// Texts as the list file holds them (GBK).
struct Item {
    std::string name;
    std::string type;
    std::string size;
    std::string date;
};

class ItemList {
public:
    bool isListed(const std::string& name) const { return names_.contains(name); }
    // Adds the item unless its name is listed already; true when added.
    bool add(Item item);
    const std::vector<Item>& items() const { return items_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

private:
    std::vector<Item> items_;
    std::unordered_set<std::string> names_;
};

// The item's type, whatever its case.
bool isBinItem(const Item& item);
bool isScriptItem(const Item& item);

// Where an item lands under the staging folder, and from there in the program
// folder, as path components (UTF-8): a BIN item's name less its leading "bin/",
// any other item's name. Throws std::runtime_error saying what is wrong with a
// name that cannot be such a path.
std::vector<std::string> itemPath(const Item& item);

// Order of file names as a file manager shows them: without regard to case,
// runs of digits compared by their value ("6.ini" before "10.ini").
bool naturalLess(std::string_view a, std::string_view b);

// Regular, not hidden files directly in `dir`, in natural order of their names.
std::vector<std::filesystem::path> listFiles(const std::filesystem::path& dir);

// Adds every section of one list file, in file order.
void addListFile(ItemList& list, std::string_view text);

// The item list from every list file in `dir`.
ItemList buildItemList(const std::filesystem::path& dir);

}  // namespace updater

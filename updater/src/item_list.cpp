/*
 * Builds the list of items from the INI-style list files in a folder. buildItemList takes the
 * files in natural order, parses each one and adds its sections to a single ItemList, where the
 * first item with a given name wins; the file order therefore decides which duplicate is kept.
 */
#include "item_list.h"

#include "ini_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace updater {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Moves i past the digits and returns them without leading zeros, keeping at least one digit:
// "007" gives "7" and "000" gives "0".
std::string_view digitRun(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  std::string_view run = s.substr(start, i - start);
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  return run;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The name is copied into names_ before the item is moved; a duplicate leaves items_ unchanged.
bool ItemList::add(Item item) {
  if (!names_.insert(item.name).second) return false;
  items_.push_back(std::move(item));
  return true;
}

bool naturalLess(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::string_view x = digitRun(a, i);
      std::string_view y = digitRun(b, j);
      // With leading zeros gone, the longer run is the larger number, so "list9" sorts before
      // "list10" and no run can overflow an integer.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      continue;
    }
    char ca = lower(a[i++]);
    char cb = lower(b[j++]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal but for case or leading zeros: keep a fixed order
}

// Does not throw on a missing or unreadable folder: the error code ends the loop and the files
// found so far are returned.
std::vector<std::filesystem::path> listFiles(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with('.') || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end(), [](const auto& x, const auto& y) {
    return naturalLess(x.filename().string(), y.filename().string());
  });
  return files;
}

void addListFile(ItemList& list, std::string_view text) {
  IniFile ini = IniFile::parse(text);
  // A repeated section name reads as its first occurrence, whose item is taken already.
  std::unordered_set<std::string> seen;
  for (const IniSection& section : ini.sections()) {
    std::string folded = section.name;
    for (char& c : folded) c = lower(c);
    if (!seen.insert(std::move(folded)).second) continue;
    // A missing key reads as an empty string.
    auto field = [&](std::string_view key) {
      const IniEntry* e = section.find(key);
      return e != nullptr ? e->value : std::string();
    };
    std::string name = field("Name");
    if (list.isListed(name)) continue;
    list.add(Item{std::move(name), field("type"), field("Size"), field("Date")});
  }
}

ItemList buildItemList(const std::filesystem::path& dir) {
  ItemList list;
  for (const auto& file : listFiles(dir)) addListFile(list, readFile(file));
  return list;
}

}  // namespace updater

/*
 * Checks the list files in a release's log folder and returns one text for each broken rule.
 * checkReleaseLists gives every file to a single ListRules object, which goes from file to section
 * to row and, for most rows, on to a look at the release folder itself. Problems are collected
 * rather than thrown, so one run shows them all. The map of case-folded names lasts for the whole
 * run and finds clashes between files, while repeated sections and names are tracked for one file
 * at a time. The result is moved out, so it is taken last.
 */
#include "release_check.h"

#include "ini_file.h"
#include "item_list.h"
#include "local_paths.h"
#include "text_codec.h"
#include "version_number.h"

#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>

namespace updater {
namespace {

std::string readFile(const std::filesystem::path& file)
{
    // Binary mode keeps the bytes as they are; names are converted from GBK only after parsing.
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ASCII case folded, on UTF-8 text, where no byte of a longer character is ASCII.
std::string folded(std::string text)
{
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// One object has to see all the list files of a release: with one object for each file, names that
// differ in case between two files would go unnoticed.
class ListRules {
public:
    explicit ListRules(std::filesystem::path releaseDir) : releaseDir_(std::move(releaseDir)) {}

    void checkListFile(const std::filesystem::path& file)
    {
        // "2.ini" gives "2" and passes; "0.ini" and "a.ini" are reported. The size test keeps the
        // subtraction from wrapping on names of four characters or fewer. A bad name does not end
        // the check: the rows are still read.
        const std::string fileName = file.filename().string();
        // The updater reads the version from the name less its last four characters.
        const auto version = fileName.size() > 4
                                 ? parseInteger(std::string_view(fileName).substr(0, fileName.size() - 4))
                                 : std::nullopt;
        if (!version || *version <= 0)
            problems_.push_back(
                "log/" + fileName +
                ": the name is no version number and extension (2.ini): no updater fetches it");
        std::map<std::string, std::string> sectionsSeen;  // folded section name -> its first spelling
        std::map<std::string, std::string> namesInFile;   // name -> where it is listed first
        const IniFile listFile = IniFile::parse(readFile(file));
        for (const IniSection& section : listFile.sections()) {
            const std::string sectionName = gbkToUtf8(section.name);
            const std::string where = "log/" + fileName + " [" + sectionName + "]";
            // emplace leaves an existing key alone and returns false, so [A] followed by [a] is
            // reported and the rows of the second are skipped.
            if (!sectionsSeen.emplace(folded(sectionName), sectionName).second) {
                problems_.push_back(where +
                                    ": the section is there already; the updater reads only the first");
                continue;
            }
            checkRow(section, where, namesInFile);
        }
    }

    // The && lets this be called only on an object being given up, since it empties problems_.
    std::vector<std::string> problems() && { return std::move(problems_); }

private:
    void checkRow(const IniSection& section, const std::string& where,
                  std::map<std::string, std::string>& namesInFile)
    {
        const IniEntry* nameEntry = section.find("Name");
        // The later rules all need a name, so the row ends here.
        if (nameEntry == nullptr || nameEntry->value.empty()) {
            problems_.push_back(where + ": no Name");
            return;
        }
        const std::string name = gbkToUtf8(nameEntry->value);
        const IniEntry* type = section.find("type");
        // A BIN row without the prefix gets this one message and is not looked up in the release.
        // Other rows, including those with no type, go to checkPublished.
        if (type != nullptr && equalsIgnoreCase(type->value, "BIN") && !name.starts_with("bin/"))
            problems_.push_back(where + ": " + name + " is of type BIN but does not start with bin/");
        else
            checkPublished(name, where);
        // Compares exact spellings within one list file. The entry keeps the place of the first
        // listing, which the message names.
        if (auto [first, added] = namesInFile.emplace(name, where); !added)
            problems_.push_back(where + ": " + name + " is listed twice (first in " + first->second + ")");
        // The same spelling in two list files is allowed; only a different one is a problem. With
        // "bin/App.dll" in 1.ini and "bin/app.dll" in 2.ini, both fold to one key and the second
        // is reported.
        auto [first, added] = namesByCase_.emplace(folded(name), std::pair{name, where});
        if (!added && first->second.first != name)
            problems_.push_back(where + ": " + name + " differs only in case from " + first->second.first +
                                " (" + first->second.second + "): on Windows both are one file");
    }

    void checkPublished(const std::string& name, const std::string& where)
    {
        const auto components = relativeComponents(name);
        if (!components) {
            problems_.push_back(where + ": " + name + " leaves the product folder");
            return;
        }
        // Exactly as named: the server's names are matched with their case.
        std::filesystem::path file = releaseDir_;
        for (const std::string& component : *components) file /= pathFromUtf8(component);
        std::error_code ec;
        // The error code overload does not throw, so a path that cannot be examined is reported
        // like a missing file.
        if (!std::filesystem::is_regular_file(file, ec))
            problems_.push_back(where + ": " + name + " is listed but the release has no such file");
    }

    std::filesystem::path releaseDir_;
    std::vector<std::string> problems_;
    // Across every list file: folded name -> its first spelling and where that is listed.
    std::unordered_map<std::string, std::pair<std::string, std::string>> namesByCase_;
};

}  // namespace

std::vector<std::string> checkReleaseLists(const std::filesystem::path& releaseDir)
{
    ListRules rules(releaseDir);
    // The order of the files decides which spelling or listing counts as the first in the
    // messages.
    for (const auto& file : listFiles(releaseDir / "log")) rules.checkListFile(file);
    return std::move(rules).problems();
}

}  // namespace updater

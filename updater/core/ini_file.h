// Windows INI text: "[section]" lines and "key=value" lines, names matched
// without regard to (ASCII) case, the first of duplicated sections or keys
// winning. Values are raw bytes (GBK in this installation). Writing changes
// only the lines it must and keeps every other line as it was.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct IniEntry {
    std::string key;
    std::string value;  // blanks and one pair of enclosing quotes removed
    size_t line = 0;
};

struct IniSection {
    std::string name;
    size_t line = 0;
    std::vector<IniEntry> entries;

    // First entry with this key, or nullptr.
    const IniEntry* find(std::string_view key) const;
};

class IniFile {
public:
    IniFile() = default;
    static IniFile parse(std::string_view text);
    // A file that is missing or unreadable reads as empty.
    static IniFile load(const std::filesystem::path& file);
    // For a change to the file: a missing file reads as empty, but one that is there
    // and cannot be read throws, so that a write never replaces it with less.
    static IniFile loadForChange(const std::filesystem::path& file);

    const std::vector<IniSection>& sections() const { return sections_; }
    const IniSection* section(std::string_view name) const;

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::string text(std::string_view section, std::string_view key, std::string_view fallback) const;
    // A value that is not an integer reads as the fallback.
    int integer(std::string_view section, std::string_view key, int fallback) const;

    void set(std::string_view section, std::string_view key, std::string_view value);

    std::string serialize() const;
    // Replaces the file in one step: written beside it, flushed to the disk and
    // renamed over it; a failure leaves the file as it was and nothing beside it.
    void save(const std::filesystem::path& file) const;

private:
    void reindex();

    std::vector<std::string> lines_;
    std::vector<IniSection> sections_;
    std::string eol_ = "\r\n";
    bool bom_ = false;
};

// ASCII case-insensitive equality, the rule for section, key and file names.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// What one line of INI text is. For a section its name; for an entry its key and
// value (blanks and one pair of enclosing quotes removed). Views into the line.
struct IniLine {
    enum class Kind { Other, Section, Entry };
    Kind kind = Kind::Other;
    std::string_view name;
    std::string_view value;
};
IniLine classifyIniLine(std::string_view line);

// Calls `visit` with every line of `text` in order (a leading byte order mark and
// the line breaks removed).
void forEachIniLine(std::string_view text, const std::function<void(std::string_view line)>& visit);

}  // namespace updater

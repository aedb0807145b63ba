// Local file names under the program folder. The installation comes from a
// system where names are matched without regard to case ("Datainit.inf" and
// "datainit.inf" are one file), so an existing entry is found whatever its case.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace updater {

// A path from UTF-8 text, whatever the platform's own encoding of names
// (UTF-16 on Windows, where a plain std::string would be read in the C locale).
std::filesystem::path pathFromUtf8(std::string_view utf8);

// The entry of `dir` whose name equals `name` without regard to ASCII case
// (an exact match first); dir / name when there is none.
std::filesystem::path resolveChild(const std::filesystem::path& dir, std::string_view name);

// resolveChild for many names: each folder is read once, at its first lookup,
// and every later lookup in it takes constant time, where resolveChild reads the
// folder for every name it does not find as it is. Entries made in a folder after
// it was read count once told through added().
class FolderNames {
public:
    // As resolveChild(dir, name).
    std::filesystem::path resolveChild(const std::filesystem::path& dir, std::string_view name);
    // `name` now exists in `dir`.
    void added(const std::filesystem::path& dir, std::string_view name);

private:
    // Spellings of one folded name in a folder, in order.
    using Spellings = std::vector<std::string>;
    using Folder = std::unordered_map<std::string, Spellings>;
    Folder& folder(const std::filesystem::path& dir);

    std::unordered_map<std::filesystem::path::string_type, Folder> folders_;
};

// resolveChild applied to each component in turn.
std::filesystem::path resolvePath(const std::filesystem::path& base,
                                  const std::vector<std::string>& components);

// A name from the server that may become one local path component: not empty,
// not "." or "..", no "/", "\" or NUL.
bool isPlainName(std::string_view name);

// Splits a relative path ("/" and "\" alike) into components; nullopt when it is
// empty, absolute (leading separator or drive letter), names a folder (trailing
// separator) or has a ".." component. "." and empty components are dropped.
std::optional<std::vector<std::string>> relativeComponents(std::string_view path);

// Creates `dir` when no entry of that name exists (one level).
void ensureFolder(const std::filesystem::path& dir);

// Why Windows cannot hold `name` as one component of a path (a character it
// forbids, a reserved device name such as CON or NUL, a trailing dot or blank);
// nullopt when it can.
std::optional<std::string> windowsNameProblem(std::string_view name);

// `text` with ASCII letters in lower case: two names equal so are one file on Windows.
std::string foldCase(std::string_view text);

}  // namespace updater

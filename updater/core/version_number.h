// Integer rules of the update files: version numbers in file names, integer
// settings, the installed database version shown in the window; and the pair of
// versions an installation and a release carry.
#pragma once

#include <optional>
#include <string_view>

namespace updater {

// client_version (the program) and database_version.
struct VersionPair {
    int client = 1;
    int database = 1;
    bool operator==(const VersionPair&) const = default;
};

// Whole text as a 32-bit integer: leading blanks, a sign, and the hexadecimal
// prefixes "$" and "0x" accepted; nothing may follow the digits.
std::optional<int> parseInteger(std::string_view text);

// Like parseInteger, but text that is not a valid integer counts as the value of
// its leading digits (0 when there are none).
int versionNumber(std::string_view text);

// A list file such as "12.ini": the name without its last four characters.
int listFileVersion(std::string_view fileName);

// A script item such as "scripts/12.sql": without its first 8 and last 4 characters.
int scriptVersion(std::string_view itemName);

}  // namespace updater

// The rules a release's list files (RELEASE_DIR/log/) must keep for the updater to fetch every
// row as meant. The updater itself trusts them: a BIN row named without "bin/" loses its first
// four characters, a file listed but not published fails its row, and two names that differ only
// in case are one file in a Windows program folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace updater {

// Every rule broken, one text each ("log/2.ini [a]: ..."), in list file order; empty when the
// release keeps them all.
std::vector<std::string> checkReleaseLists(const std::filesystem::path& releaseDir);

}  // namespace updater

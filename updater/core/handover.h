// The hand-over: the staged files go into the program folder, the main program
// starts, the installed versions are recorded and the staging folder is emptied.
//
// Copying and clearing never follow a symbolic link: regular files are copied
// (replacing the target in place, so a file in use is left as it is), folders
// are entered, and anything else is left alone.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace updater {

// Copies the tree `source` onto `target`, replacing files. Both are trimmed of
// blanks first; either empty does nothing. A copy that fails is skipped.
void copyFolder(std::string source, std::string target);

// Deletes every file of the tree (links included, never what they point to); with
// removeFolders also every emptied folder, `folder` itself last. Returns true.
bool clearFolder(const std::filesystem::path& folder, bool removeFolders);

// Starts `program` (no shell, no arguments) in `workDir`, detached.
using ProgramStarter = std::function<void(const std::filesystem::path& program, const std::filesystem::path& workDir)>;
void startDetached(const std::filesystem::path& program, const std::filesystem::path& workDir);

// Copies the staging folder into `installDir` and starts the main program named by
// Sys_name. False when something failed in a way worth telling the user.
bool installStagedFiles(const std::filesystem::path& installDir, const ProgramStarter& start);

// Records Version.ini's versions in datainit.inf (when `recordVersions`) and empties
// the staging folder of files.
void finishInstall(const std::filesystem::path& installDir, bool recordVersions);

}  // namespace updater

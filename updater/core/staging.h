// The staging folder Update/ in the program folder: what a check and a pass
// fetch lands there before it is installed. It and every folder in it must be
// real folders: a link in the place of one is never followed, neither to write
// nor to delete.
#pragma once

#include "local_paths.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace updater {

// Local folders of the staging area, found whatever the case of their names.
std::filesystem::path stagingDir(const std::filesystem::path& programDir);
std::filesystem::path stagingSubdir(const std::filesystem::path& programDir, const char* name);

// True when `folder` is a folder itself, not a link to one.
bool isRealFolder(const std::filesystem::path& folder);

// Throws std::runtime_error when the staging folder is not a real folder.
void requireRealStaging(const std::filesystem::path& programDir);

// Makes the staging folder and its nowlog/ where they are missing; nothing is made
// inside a staging folder that is not a real folder (the check refuses it).
void ensureStagingFolders(const std::filesystem::path& programDir);

// `base` followed by `components` (each found whatever its case), when every
// folder on the way is a real folder; nullopt otherwise (a link or a file on the
// way, or a missing folder). With `names`, the folders are read through it: for
// many paths under one base.
std::optional<std::filesystem::path> pathThroughRealFolders(const std::filesystem::path& base,
                                                            const std::vector<std::string>& components);
std::optional<std::filesystem::path> pathThroughRealFolders(const std::filesystem::path& base,
                                                            const std::vector<std::string>& components,
                                                            FolderNames& names);

// Like pathThroughRealFolders, but the folders on the way that are missing are
// made (real folders only, inside `base`). The file's name counts in `names` as
// made from then on: the caller makes it.
std::optional<std::filesystem::path> makePathThroughRealFolders(const std::filesystem::path& base,
                                                                const std::vector<std::string>& components,
                                                                FolderNames& names);

// Every real folder of the staging tree, relative to it ("/" separated, UTF-8),
// each after its parent; links are neither listed nor entered.
std::vector<std::string> stagedFolders(const std::filesystem::path& programDir);

// Deletes every file of the tree (links included, never what they point to); with
// removeFolders also every emptied folder, `folder` itself last. Refuses (false,
// nothing touched) a `folder` that is not a real folder; true otherwise.
bool clearFolder(const std::filesystem::path& folder, bool removeFolders);

// What a pass starts from: the staging folder emptied of every file but the list
// files the check fetched (nowlog/ and log/) and, for each path `reusable` names
// (relative to the staging folder, "/" separated, UTF-8, whatever its case), the
// file there and what an interrupted fetch left of it (".part"). Nothing an
// earlier, interrupted pass left is installed unless this pass verifies it.
void clearStagingForPass(const std::filesystem::path& programDir, const std::vector<std::string>& reusable);

// After an install: the staging folder emptied of every file but what interrupted
// fetches left (".part"), for the next pass to continue.
void clearStagingAfterInstall(const std::filesystem::path& programDir);

}  // namespace updater

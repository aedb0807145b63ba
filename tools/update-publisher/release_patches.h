// The publisher's side of the release's patches (patches.h): for every file of a
// new release that differs from the same file of an earlier release, a patch
// made against that earlier file, kept when it is clearly smaller than the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// A patch is kept when it is at most this share of the whole file (in percent).
inline constexpr std::int64_t kPatchKeptPercent = 75;
// zstd's level for patches: made once by the publisher, fetched by every installation.
inline constexpr int kPatchLevel = 19;

// The patch that makes `result` from `base` (zstd --patch-from: `base` as the
// reference prefix, long-distance matching, a window over both). Throws PatchError.
std::string makePatch(std::string_view base, std::string_view result);

struct MadePatch {
    std::string path;  // in the release folder
    std::int64_t size = 0;
    std::int64_t wholeSize = 0;  // of the file it makes
};

// Makes the release folder's patches/ anew from the `earlier` release folders and
// returns the patches kept, sorted by path. The release's own files are those of
// its manifest (patches/, the manifest and its signature left out); an earlier
// file is a base when it is a regular file at the same path with other bytes.
std::vector<MadePatch> makeReleasePatches(const std::filesystem::path& releaseDir,
                                          const std::vector<std::filesystem::path>& earlier);

}  // namespace updater

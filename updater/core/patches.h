// Binary patches of a release: a file of the new release as a zstd frame made
// against the same file of an earlier release, that file serving as the
// decoder's prefix (zstd --patch-from). A pass that finds the installed copy to
// be a patch's base fetches the patch instead of the whole file.
//
// A patch is an ordinary file of the release folder, signed in release.manifest
// like any other, so that updaters which know nothing of patches read the
// manifest as before and, since no list file names a patch, never fetch one.
// Its path says what it joins:
//   patches/<path of the file in the release>/<base SHA-256>-<result SHA-256>.zst
// (both digests as 64 lowercase hex digits); the result's size is that of the
// file's own manifest line.
#pragma once

#include "manifest.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

inline constexpr std::string_view kPatchFolder = "patches/";
inline constexpr std::string_view kPatchSuffix = ".zst";

// The largest base and result a patch joins: the base is held whole in memory as
// the decoder's reference, beside a window of about twice the larger size.
inline constexpr std::int64_t kPatchFileLimit =
    sizeof(void*) >= 8 ? std::int64_t{1} << 30 : std::int64_t{1} << 28;

struct Patch {
    std::string path;     // of the patch in the release
    std::string target;   // the release's file it makes
    ManifestEntry entry;  // of the patch itself
    Digest base{};
    Digest result{};
};

// Why a patch could not be made or applied.
class PatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string patchPath(const std::string& target, const Digest& base, const Digest& result);
// nullopt when `path` is no patch's path.
std::optional<Patch> parsePatchPath(const std::string& path, const ManifestEntry& entry);

// The patches the manifest lists that make `target` with the digest `result`.
std::vector<Patch> patchesFor(const Manifest& manifest, const std::string& target, const Digest& result);

// The window (log2 of its size) a patch between files of these sizes is made
// with, and the largest its decoder accepts. Throws PatchError beyond kPatchFileLimit.
int patchWindowLog(std::int64_t baseSize, std::int64_t resultSize);

// The whole of `file`, a patch's base or result; throws PatchError when it cannot
// be read or is larger than kPatchFileLimit.
std::string readPatchBase(const std::filesystem::path& file);

// Applies the patch file `patch` to `base` into the new file `result`, which must
// come out as `expected` (size and digest). Throws PatchError saying why it does
// not, std::system_error when `result` cannot be written; leaves no `result` then.
void applyPatch(std::string_view base, const std::filesystem::path& patch,
                const std::filesystem::path& result, const ManifestEntry& expected);

}  // namespace updater

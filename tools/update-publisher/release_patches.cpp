/*
 * Makes zstd patches that turn files of earlier releases into those of a new one.
 * makeReleasePatches empties the patch folder, then pairs each file of the new release with its
 * namesake in each earlier folder and has makePatch encode the difference. Patches that save too
 * little are dropped; the others are written and returned. Failures leave as exceptions, so a run
 * that throws may leave only part of the patches in the folder.
 */
#include "release_patches.h"

#include "files.h"
#include "local_paths.h"
#include "manifest.h"
#include "patches.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <system_error>

namespace updater {
namespace {

// Lets unique_ptr free the context on every way out of makePatch, also when require throws.
struct FreeCCtx {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// zstd returns sizes and error codes in the same size_t, and only ZSTD_isError tells them apart.
void require(size_t code, const char* what)
{
    if (ZSTD_isError(code)) throw PatchError(std::string(what) + ": " + ZSTD_getErrorName(code));
}

// symlink_status does not follow links, so a link to a regular file is not accepted; a missing
// file gives false.
bool isRegularFile(const std::filesystem::path& file)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec));
}

// The patch folder is the publisher's to make: a link there is removed, never followed.
void clearPatchFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    // A folder that does not exist is no error, so a first run passes.
    std::filesystem::remove_all(folder, ec);
    if (ec) throw std::system_error(ec, "cannot remove " + folder.string());
}

}  // namespace

std::string makePatch(std::string_view base, std::string_view result)
{
    std::unique_ptr<ZSTD_CCtx, FreeCCtx> c(ZSTD_createCCtx());
    if (!c) throw PatchError("the encoder cannot start");
    // The window has to span base and result: a match further back than the window cannot be used.
    const int windowLog =
        patchWindowLog(static_cast<std::int64_t>(base.size()), static_cast<std::int64_t>(result.size()));
    require(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, kPatchLevel), "compression level");
    require(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_windowLog, windowLog), "window");
    require(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_enableLongDistanceMatching, 1), "long-distance matching");
    // zstd keeps a reference to the prefix, not a copy, and uses it for the next frame only. The
    // base has to stay alive until ZSTD_compress2 returns.
    require(ZSTD_CCtx_refPrefix(c.get(), base.data(), base.size()), "the base as prefix");
    // The worst-case size, so the encoder cannot run out of room; the text is cut to the real size
    // afterwards.
    std::string patch(ZSTD_compressBound(result.size()), '\0');
    const size_t size = ZSTD_compress2(c.get(), patch.data(), patch.size(), result.data(), result.size());
    require(size, "the patch cannot be made");
    patch.resize(size);
    return patch;
}

std::vector<MadePatch> makeReleasePatches(const std::filesystem::path& releaseDir,
                                          const std::vector<std::filesystem::path>& earlier)
{
    clearPatchFolder(releaseDir / std::string(kPatchFolder));
    const Manifest release = Manifest::ofFolder(releaseDir);
    std::vector<MadePatch> made;
    std::set<std::string> tried;  // the same base in several earlier releases is patched from once
    for (const auto& [path, entry] : release.entries()) {
        // Skipping empty files also lets whole.empty() below mean that the file has not been read
        // yet.
        if (entry.size == 0) continue;
        std::string whole;
        for (const auto& folder : earlier) {
            const std::filesystem::path old = folder / pathFromUtf8(path);
            if (!isRegularFile(old)) continue;
            const auto base = describeFile(old);
            if (!base) throw std::runtime_error("cannot read " + old.string());
            const std::string name = patchPath(path, base->sha256, entry.sha256);
            // Equal hashes leave nothing to patch. The name holds the path and both hashes, so a
            // repeated base is skipped even if its first patch was dropped.
            if (base->sha256 == entry.sha256 || !tried.insert(name).second) continue;
            // Read only once a patch is really needed, then reused for the other earlier folders.
            if (whole.empty()) whole = readPatchBase(releaseDir / pathFromUtf8(path));
            const std::string patch = makePatch(readPatchBase(old), whole);
            const auto size = static_cast<std::int64_t>(patch.size());
            // Whole-number form of the percentage: for a file of 1000 bytes, a patch of 750 is
            // kept and one of 751 is dropped.
            if (size * 100 > entry.size * kPatchKeptPercent) continue;
            const std::filesystem::path file = releaseDir / pathFromUtf8(name);
            std::filesystem::create_directories(file.parent_path());
            writeFileAtomically(file, patch);
            made.push_back({name, size, entry.size});
        }
    }
    std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return made;
}

}  // namespace updater

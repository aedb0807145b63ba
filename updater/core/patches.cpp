/*
 * Rebuilds a release file from an earlier copy and a zstd patch, and works out which manifest
 * entries are patches for a file. A patch's path carries its target and the digests of the base
 * and the result. patchesFor selects by target and result only, so the caller still has to choose
 * one whose base digest fits the copy it holds. That copy is loaded with readPatchBase and handed
 * to applyPatch, which keeps the new file only when its size and digest are those expected.
 */
#include "patches.h"

#include "files.h"

#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace updater {
namespace {

constexpr std::size_t kDigestHex = 64;

std::optional<Digest> digestFromHex(std::string_view hex)
{
    // parseEntry alone would also take upper-case digits and surrounding blanks; this test leaves
    // one spelling for each digest.
    if (hex.size() != kDigestHex || !std::all_of(hex.begin(), hex.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }))
        return std::nullopt;
    // The added " 0" is a dummy size, without which parseEntry refuses the text.
    auto entry = parseEntry(std::string(hex) + " 0");
    if (!entry) return std::nullopt;
    return entry->sha256;
}

std::string hexOf(const Digest& digest)
{
    return toHex(digest.data(), digest.size());
}

size_t checked(size_t code, const char* what)
{
    // zstd returns errors and results in the same size_t, so a code may be used as a value only
    // after this test.
    if (ZSTD_isError(code)) throw PatchError(std::string(what) + ": " + ZSTD_getErrorName(code));
    return code;
}

struct FreeDCtx {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using DCtx = std::unique_ptr<ZSTD_DCtx, FreeDCtx>;

// A decoder that takes `base` as its reference and refuses frames wanting a
// larger window than a patch between these sizes is made with.
DCtx patchDecoder(std::string_view base, std::int64_t resultSize)
{
    DCtx d(ZSTD_createDCtx());
    if (!d) throw PatchError("the decoder cannot start");
    const int windowLog = patchWindowLog(static_cast<std::int64_t>(base.size()), resultSize);
    // Sets the limit both ways: a frame that wants a larger window is refused, and one for large
    // files may go beyond zstd's default limit of 27.
    checked(ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, windowLog), "the patch's window is refused");
    // The bytes of `base` are referenced, not copied, so they must outlive the decoder. The
    // reference holds for one frame only.
    checked(ZSTD_DCtx_refPrefix(d.get(), base.data(), base.size()), "the base cannot be referenced");
    return d;
}

// Decodes the patch's one frame into `out`, hashing what it writes.
ManifestEntry decode(ZSTD_DCtx* d, std::ifstream& in, NewFile& out, std::int64_t limit)
{
    DigestBuilder digest;
    std::int64_t made = 0;
    std::vector<char> input(ZSTD_DStreamInSize());
    std::vector<char> output(ZSTD_DStreamOutSize());
    size_t pending = 1;  // 0 once the frame is decoded and flushed whole
    // The last read usually comes up short and sets the fail state, but gcount() still tells of
    // bytes to decode.
    while (in.read(input.data(), static_cast<std::streamsize>(input.size())) || in.gcount() > 0) {
        ZSTD_inBuffer from{input.data(), static_cast<size_t>(in.gcount()), 0};
        while (from.pos < from.size) {
            // Without this, the decoder would take bytes after the frame as the start of another
            // one.
            if (pending == 0) throw PatchError("the patch holds bytes after its frame");
            ZSTD_outBuffer to{output.data(), output.size(), 0};
            pending = checked(ZSTD_decompressStream(d, &to, &from), "the patch cannot be decoded");
            std::string_view bytes(output.data(), to.pos);
            made += static_cast<std::int64_t>(bytes.size());
            // Tested before the write, so at most `limit` bytes reach the disk however much the
            // patch would unpack to.
            if (made > limit) throw PatchError("the patch makes more bytes than the signed file has");
            digest.add(bytes);
            out.write(bytes);
        }
    }
    if (in.bad()) throw PatchError("the patch cannot be read");
    // `pending` starts at 1, so an empty patch file ends here too.
    if (pending != 0) throw PatchError("the patch ends before its frame does");
    return digest.finish();
}

}  // namespace

std::string patchPath(const std::string& target, const Digest& base, const Digest& result)
{
    return std::string(kPatchFolder) + target + "/" + hexOf(base) + "-" + hexOf(result) +
           std::string(kPatchSuffix);
}

std::optional<Patch> parsePatchPath(const std::string& path, const ManifestEntry& entry)
{
    constexpr size_t kNameSize = 2 * kDigestHex + 1 + kPatchSuffix.size();
    std::string_view rest(path);
    if (!rest.starts_with(kPatchFolder)) return std::nullopt;
    rest.remove_prefix(kPatchFolder.size());
    // The name is measured from the end because the target may hold "/" itself. The 2 stands for
    // the slash and at least one character of target, and testing the size first keeps the
    // subtraction from wrapping round.
    if (rest.size() < kNameSize + 2 || rest[rest.size() - kNameSize - 1] != '/') return std::nullopt;
    std::string_view name = rest.substr(rest.size() - kNameSize);
    if (!name.ends_with(kPatchSuffix) || name[kDigestHex] != '-') return std::nullopt;
    auto base = digestFromHex(name.substr(0, kDigestHex));
    auto result = digestFromHex(name.substr(kDigestHex + 1, kDigestHex));
    if (!base || !result) return std::nullopt;
    return Patch{path, std::string(rest.substr(0, rest.size() - kNameSize - 1)), entry, *base, *result};
}

std::vector<Patch> patchesFor(const Manifest& manifest, const std::string& target, const Digest& result)
{
    const std::string folder = std::string(kPatchFolder) + target + "/";
    std::vector<Patch> found;
    const auto& entries = manifest.entries();
    // The map is sorted, so all paths with this prefix lie together. The closing "/" keeps target
    // "a" from matching "ab".
    for (auto it = entries.lower_bound(folder); it != entries.end() && it->first.starts_with(folder); ++it) {
        auto patch = parsePatchPath(it->first, it->second);
        // The prefix for target "a" also covers patches for "a/b", so the parsed target is
        // compared as well.
        if (patch && patch->target == target && patch->result == result) found.push_back(std::move(*patch));
    }
    return found;
}

int patchWindowLog(std::int64_t baseSize, std::int64_t resultSize)
{
    const std::int64_t larger = std::max(baseSize, resultSize);
    if (larger > kPatchFileLimit) throw PatchError("the file is too large for a patch");
    // The window reaches back over the whole base from the result's last byte.
    int log = 1;
    while ((std::int64_t{1} << log) <= larger) ++log;
    // For a larger size of 1000 the loop stops at 10 (1024), and this step makes it 11: a window
    // of 2048 covers base and result together, at most 2000 bytes. Very small files are raised to
    // zstd's lower bound.
    ++log;
    const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    return std::clamp(log, bounds.lowerBound, bounds.upperBound);
}

std::string readPatchBase(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) throw PatchError("cannot read " + file.string());
    const std::streamoff size = in.tellg();
    // tellg gives -1 when it fails, which is refused here before the size is used to allocate
    // memory.
    if (size < 0 || size > kPatchFileLimit) throw PatchError(file.string() + " is too large for a patch");
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), size)) throw PatchError("cannot read " + file.string());
    return bytes;
}

void applyPatch(std::string_view base, const std::filesystem::path& patch,
                const std::filesystem::path& result, const ManifestEntry& expected)
{
    DCtx d = patchDecoder(base, expected.size);
    std::ifstream in(patch, std::ios::binary);
    if (!in) throw PatchError("the patch cannot be read");
    std::error_code ec;
    // The old result is removed only once the decoder and the patch are open, so a failure before
    // this point leaves it in place.
    std::filesystem::remove(result, ec);
    try {
        NewFile out(result);
        const ManifestEntry made = decode(d.get(), in, out, expected.size);
        out.close();
        // The base is not hashed here. A wrong one shows as a decoding error or as a difference in
        // this comparison.
        if (made != expected) throw PatchError("the patched file differs from the signed one");
    } catch (...) {
        // `out` is destroyed before the handler runs, so the partial file is no longer held by it
        // when it is removed.
        std::filesystem::remove(result, ec);
        throw;
    }
}

}  // namespace updater

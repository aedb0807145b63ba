/*
 * Checks the patch file names, the choice of patches and the zstd window size that patches.h
 * provides. A patch path holds the target file, the digest of the base it starts from and the
 * digest of the result it makes, and parsePatchPath must give back exactly what patchPath put in.
 * patchesFor relies on those names alone to find, in a parsed manifest, the patches that lead to
 * one wanted digest.
 */
#include "patches.h"

#include <gtest/gtest.h>

using namespace updater;

namespace {

Digest filled(std::uint8_t byte)
{
    Digest d;
    d.fill(byte);
    return d;
}

const std::string kA(64, 'a');
const std::string kB(64, 'b');

TEST(PatchPath, NamesTheTargetAndBothDigestsAndReadsBack)
{
    const Digest base = filled(0x01);
    const Digest result = filled(0xfe);
    const std::string path = patchPath("bin/说明 a.dll", base, result);
    EXPECT_EQ(path,
              "patches/bin/说明 a.dll/"
              "0101010101010101010101010101010101010101010101010101010101010101-"
              "fefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefe.zst");
    // The digest and size here have nothing to do with the path; they only have to come back
    // unchanged in patch->entry.
    const ManifestEntry entry{filled(7), 123};
    auto patch = parsePatchPath(path, entry);
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->path, path);
    EXPECT_EQ(patch->target, "bin/说明 a.dll");
    EXPECT_EQ(patch->base, base);
    EXPECT_EQ(patch->result, result);
    EXPECT_EQ(patch->entry, entry);
}

TEST(PatchPath, OnlyTheExactFormIsAPatch)
{
    const char* const notPatches[] = {
        "bin/a.dll",
        "patches/a-b.zst",
        "patches/",
        "Patches/a.dll/AAAA-BBBB.zst",
    };
    for (const char* path : notPatches) EXPECT_FALSE(parsePatchPath(path, {})) << path;
    // Each form differs from the accepted one below in a single point. The digest lengths case has
    // 63 + 1 + 65 = 129 characters, just as 64 + 1 + 64 has, so a test of the total length alone
    // would let it through.
    const std::string forms[] = {
        "patches/" + kA + "-" + kB + ".zst",                          // no target
        "patches/a.dll/" + kA + "-" + kB + ".zstd",                   // suffix
        "patches/a.dll/" + kA + "_" + kB + ".zst",                    // separator
        "patches/a.dll/" + kA.substr(1) + "-" + kB + "0.zst",         // digest lengths
        "patches/a.dll/" + std::string(64, 'A') + "-" + kB + ".zst",  // upper case
        "patches/a.dll/" + std::string(64, 'g') + "-" + kB + ".zst",  // not hex
        "patches/a.dll/x" + kA + "-" + kB + ".zst",                   // more in the name
        "bin/patches/a.dll/" + kA + "-" + kB + ".zst",                // not the top folder
    };
    for (const auto& path : forms) EXPECT_FALSE(parsePatchPath(path, {})) << path;
    EXPECT_TRUE(parsePatchPath("patches/a.dll/" + kA + "-" + kB + ".zst", {}));
}

TEST(PatchesFor, OnlyThoseOfTheTargetThatMakeTheSignedDigest)
{
    const Digest result = filled(0xbb);
    const Digest other = filled(0xcc);
    std::string text = "LUMORA-RELEASE-MANIFEST 2\nversions 3 9\n";
    // All lines share one digest and size, so only the path can decide which are found.
    const std::string zero = std::string(64, '0') + " 10 ";
    // The first two must be found. The third makes another digest, bin/a/b and bin/ab merely begin
    // like the target, and the last is an ordinary file.
    for (const auto& path : {patchPath("bin/a", filled(1), result), patchPath("bin/a", filled(2), result),
                             patchPath("bin/a", filled(3), other), patchPath("bin/a/b", filled(4), result),
                             patchPath("bin/ab", filled(5), result), std::string("bin/a")})
        text += zero + path + "\n";
    auto manifest = Manifest::parse(text);
    ASSERT_TRUE(manifest);
    const auto found = patchesFor(*manifest, "bin/a", result);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].base, filled(1));
    EXPECT_EQ(found[1].base, filled(2));
    EXPECT_TRUE(patchesFor(*manifest, "bin/b", result).empty());
}

TEST(PatchWindowLog, ReachesOverBaseAndResultWithinTheLimit)
{
    EXPECT_EQ(patchWindowLog(0, 0), 10);  // zstd's smallest window
    // One more than the sum needs: 1010 bytes fit in 2^10 yet give 11, and the 2^20 + 10 bytes
    // below fit in 2^21 yet give 22.
    EXPECT_EQ(patchWindowLog(1000, 10), 11);
    EXPECT_EQ(patchWindowLog(10, 1 << 20), 22);
    EXPECT_GE(std::int64_t{1} << patchWindowLog(kPatchFileLimit, kPatchFileLimit), 2 * kPatchFileLimit);
    EXPECT_THROW(patchWindowLog(kPatchFileLimit + 1, 0), PatchError);
    EXPECT_THROW(patchWindowLog(0, kPatchFileLimit + 1), PatchError);
}

}  // namespace

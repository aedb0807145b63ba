#include "release_patches.h"

#include "manifest.h"
#include "patches.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace updater;

namespace {

ManifestEntry described(std::string_view bytes)
{
    DigestBuilder digest;
    digest.add(bytes);
    return digest.finish();
}

// Two earlier releases and a new one: a program file changed a little since each,
// a file that did not change, one that changed whole, one that is new.
class ReleasePatches : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(first / "bin/a.dll", v1);
        writeFile(first / "same.txt", "unchanged");
        writeFile(second / "bin/a.dll", v2);
        writeFile(second / "data/all.bin", noiseBytes(4000, 9));
        writeFile(second / "same.txt", "unchanged");
        writeFile(release / "version.ini", "[lkdatacont]\r\nclient_version=3\r\ndatabase_version=9\r\n");
        writeFile(release / "bin/a.dll", v3);
        writeFile(release / "data/all.bin", noiseBytes(4000, 10));
        writeFile(release / "same.txt", "unchanged");
        writeFile(release / "new.txt", "new");
    }

    TempDir first;
    TempDir second;
    TempDir release;
    const std::string v1 = noiseBytes(200000, 1);
    const std::string v2 = withFewChanges(v1, 2);
    const std::string v3 = withFewChanges(v2, 3);
};

TEST_F(ReleasePatches, ASmallPatchFromEachEarlierCopyIsSignedWithTheRelease)
{
    const auto made = makeReleasePatches(release.path(), {first.path(), second.path()});
    const Digest target = described(v3).sha256;
    const std::vector<std::string> expected = {patchPath("bin/a.dll", described(v1).sha256, target),
                                               patchPath("bin/a.dll", described(v2).sha256, target)};
    std::vector<std::string> paths;
    for (const auto& patch : made) {
        paths.push_back(patch.path);
        EXPECT_EQ(patch.wholeSize, static_cast<std::int64_t>(v3.size()));
        EXPECT_LT(patch.size, 4000) << patch.path;
    }
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(paths, sorted);

    // The manifest lists each patch as an ordinary file, which an updater that
    // knows no patches reads like any other line.
    const std::string text = Manifest::ofFolder(release.path()).serialize();
    auto manifest = Manifest::parse(text);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->entries().size(), 5u + expected.size());  // the release's five files and the patches
    for (const auto& path : expected) {
        const std::string bytes = readFile(release / path);
        EXPECT_NE(text.find(formatEntry(described(bytes)) + " " + path + "\n"), std::string::npos) << text;
    }
    const auto found = patchesFor(*manifest, "bin/a.dll", target);
    ASSERT_EQ(found.size(), 2u);

    // Each one makes the new file from its own base.
    for (const auto& patch : found) {
        const std::string& base = patch.base == described(v1).sha256 ? v1 : v2;
        applyPatch(base, release / patch.path, release / "made", described(v3));
        EXPECT_EQ(readFile(release / "made"), v3);
        std::filesystem::remove(release / "made");
    }

    // Made again from the second release alone, the first one's patch is gone.
    EXPECT_EQ(makeReleasePatches(release.path(), {second.path()}).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(release / expected[0]));
}

TEST_F(ReleasePatches, APatchThatDoesNotMakeTheSignedFileIsRefusedAndLeavesNothing)
{
    const std::string patch = makePatch(v2, v3);
    const ManifestEntry signedEntry = described(v3);
    const ManifestEntry shorter{signedEntry.sha256, signedEntry.size - 1};
    const ManifestEntry otherDigest{described("other").sha256, signedEntry.size};
    const struct {
        const char* what;
        std::string base;
        std::string patch;
        ManifestEntry expected;
    } cases[] = {
        {"another base", v1, patch, signedEntry},
        {"no base", "", patch, signedEntry},
        {"cut short", v2, patch.substr(0, patch.size() / 2), signedEntry},
        {"bytes after the frame", v2, patch + patch, signedEntry},
        {"not a zstd frame", v2, "not a patch at all", signedEntry},
        {"longer than signed", v2, patch, shorter},
        {"another digest", v2, patch, otherDigest},
    };
    for (const auto& c : cases) {
        writeFile(release / "patch", c.patch);
        EXPECT_THROW(applyPatch(c.base, release / "patch", release / "made", c.expected), PatchError)
            << c.what;
        EXPECT_FALSE(std::filesystem::exists(release / "made")) << c.what;
    }
    // What an interrupted pass left in the result's place goes first.
    writeFile(release / "patch", patch);
    writeFile(release / "made", "left over");
    applyPatch(v2, release / "patch", release / "made", signedEntry);
    EXPECT_EQ(readFile(release / "made"), v3);
}

}  // namespace

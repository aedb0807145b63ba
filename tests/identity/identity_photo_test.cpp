// The identity card's photo turned into a bitmap by the outside decoder, with stand-in decoders
// built for the tests: one that writes a known bitmap, one that fails, one without GetBmp. Each
// test runs in a fresh working directory; ctest sets LD_LIBRARY_PATH=. so that the decoder a test
// copies there as libwltrs.so is the one the library finds. Windows' LoadLibrary looks in the
// current directory by itself, for wltrs.dll.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/cards/identity_card.h"
#include "tests/support/environment.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty vector, so a missing file shows as a mismatch in
// the comparison that uses it.
std::vector<uint8_t> file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the bytes are in place before the caller's next line runs.
void write_file(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// What the good stand-in writes for a photo: "BM", the length in four bytes, the photo.
std::vector<uint8_t> bitmap_of(const std::vector<uint8_t>& photo)
{
    // Two bytes of "BM" and four of length come before the photo. The fixture's 1024 bytes give
    // 1030, or 0x0406, so the length bytes are 06 04 00 00.
    const std::size_t total = 6 + photo.size();
    std::vector<uint8_t> bitmap = {'B',
                                   'M',
                                   static_cast<uint8_t>(total),
                                   static_cast<uint8_t>(total >> 8),
                                   static_cast<uint8_t>(total >> 16),
                                   static_cast<uint8_t>(total >> 24)};
    bitmap.insert(bitmap.end(), photo.begin(), photo.end());
    return bitmap;
}

#ifdef _WIN32
constexpr const char* decoder_file = "wltrs.dll";

bool decoder_search_includes_working_directory()
{
    return true;
}
#else
constexpr const char* decoder_file = "libwltrs.so";

bool decoder_search_includes_working_directory()
{
    const char* path = std::getenv("LD_LIBRARY_PATH");
    // The added colons let "." match only as a whole entry: "/a:.:/b" is accepted, while "./lib"
    // becomes ":./lib:" and is not. An unset variable gives false.
    return path && (std::string(":") + path + ":").find(":.:") != std::string::npos;
}
#endif

class IdentityPhoto : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked first because a decoder that is never found would fail the conversions for a
        // reason the results do not show. A failed assertion here skips the test body, but
        // TearDown still runs and must cope with a half-made fixture.
        ASSERT_TRUE(decoder_search_includes_working_directory())
            << "run through ctest, or with LD_LIBRARY_PATH=.";
        const int32_t handle = env.open(link_kind::usb);
        ASSERT_GT(handle, 0);
        photo.resize(1024);
        // Zero bytes at every fifth index, the first included, expose a copy that stops at a NUL.
        // The others wrap at 256: index 1 gives 7, index 37 gives 259, stored as 3.
        for (std::size_t i = 0; i < photo.size(); ++i)
            photo[i] = static_cast<uint8_t>(i % 5 == 0 ? 0 : i * 7);
        auto& card = env.reader.module<sim::identity_card>();
        card.photo = photo;
        // Plain ASCII and empty texts need no Chinese code page, so the classic read does not
        // depend on the locale the tests run in.
        card.holder_name = u"ZHAO";
        card.address = u"";
        card.department = u"";
        id = QX_start_i_d(handle);
        // The reader is closed before any conversion, so the tests work from the id alone.
        qx_exit(handle);
        ASSERT_NE(id, -1);

        // The old directory is noted before the move. Until then `work` stays empty, which tells
        // TearDown that there is nothing to go back from or delete.
        home = fs::current_path();
        work = make_scratch_folder("korvel-photo-");
        fs::current_path(work);
    }

    void TearDown() override
    {
        if (id != -1) QX_end_i_d(id);
        if (!work.empty()) {
            // Leave the scratch folder before deleting it, since Windows does not remove a
            // process's current directory.
            fs::current_path(home);
            fs::remove_all(work);
        }
    }

    // Puts a stand-in decoder (good, failing, no_getbmp) where the library looks for it.
    void use_decoder(const char* variant)
    {
        // copy_file throws when the target already exists, so a test that changes decoders has to
        // remove the earlier one first.
        fs::copy_file(fs::path(KORVEL_TEST_DECODER_DIR) / variant / decoder_file, work / decoder_file);
    }

    bool temporary_files_left() const
    {
        return fs::exists(work / "~tmp.wlt") || fs::exists(work / "~tmp.bmp");
    }

    virtual_reader_env env;
    std::vector<uint8_t> photo;
    intptr_t id = -1;
    fs::path home, work;
};

TEST_F(IdentityPhoto, FileReceivesTheDecodedBitmapInPlaceOfAnOldFile)
{
    use_decoder("good");
    // The old file is longer than the 1030-byte bitmap, so writing over it without truncating
    // would leave a tail of 'o' and fail the comparison.
    write_file("photo.bmp", std::string(5000, 'o'));
    EXPECT_EQ(QX_i_d_query_photo_file(id, "photo.bmp"), 0);
    EXPECT_EQ(file_bytes("photo.bmp"), bitmap_of(photo));
    EXPECT_FALSE(temporary_files_left());
}

TEST_F(IdentityPhoto, FileIsNotWrittenWithoutAWorkingDecoder)
{
    // The empty variant stands for no decoder file at all.
    for (const char* variant : {"", "failing", "no_getbmp"}) {
        fs::remove(decoder_file);
        if (*variant) use_decoder(variant);
        // The call returns 0 in all three cases, so the absent photo.bmp is what tells a caller
        // that nothing was decoded.
        EXPECT_EQ(QX_i_d_query_photo_file(id, "photo.bmp"), 0) << variant;
        EXPECT_FALSE(fs::exists("photo.bmp")) << variant;
        // The failing decoder writes a ~tmp.bmp of its own before returning 0, so this also checks
        // that the library clears up after it.
        EXPECT_FALSE(temporary_files_left()) << variant;
    }
}

TEST_F(IdentityPhoto, FileThatCannotBeWrittenIsAFailure)
{
    use_decoder("good");
    // Decoding works here and only the destination is bad. That gives -1, unlike a missing
    // decoder, which gives 0.
    EXPECT_EQ(QX_i_d_query_photo_file(id, "no-such-folder/photo.bmp"), -1);
    EXPECT_FALSE(temporary_files_left());
}

TEST_F(IdentityPhoto, PhotoFileThatCannotBeCreatedFailsBothConversions)
{
    use_decoder("good");
    // A folder under the photo file's name cannot be opened for writing, and the entry inside it
    // keeps a plain remove from clearing it away.
    fs::create_directories("~tmp.wlt/in-the-way");
    EXPECT_EQ(QX_i_d_query_photo_file(id, "photo.bmp"), -1);
    EXPECT_FALSE(fs::exists("photo.bmp"));
    // Far more than the 1030 bytes needed, so the -1 cannot come from a lack of room.
    uint32_t size = 4096;
    std::vector<uint8_t> buffer(size, 0xEE);
    EXPECT_EQ(QX_i_d_query_photo_bmp_buffer(id, buffer.data(), &size), -1);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(4096, 0xEE));
}

TEST_F(IdentityPhoto, LeftoverFilesAreNeitherFollowedNorTaken)
{
    // A link under the photo file's name must not lead the write elsewhere, and an old bitmap must
    // not pass for the decoder's.
    write_file("elsewhere", "keep");
    // Windows grants symbolic links only to privileged users.
    if (std::error_code error; fs::create_symlink("elsewhere", "~tmp.wlt", error), error)
        GTEST_SKIP() << "no symbolic link can be made here: " << error.message();
    write_file("~tmp.bmp", "an old bitmap");
    use_decoder("good");
    EXPECT_EQ(QX_i_d_query_photo_file(id, "photo.bmp"), 0);
    EXPECT_EQ(file_bytes("photo.bmp"), bitmap_of(photo));
    EXPECT_EQ(file_bytes("elsewhere"), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(temporary_files_left());
}

TEST_F(IdentityPhoto, BufferReceivesTheBitmapAndItsLength)
{
    use_decoder("good");
    const std::vector<uint8_t> bitmap = bitmap_of(photo);
    // Exactly the bitmap's length, then more room than needed: the bytes after it stay.
    for (const uint32_t capacity : {static_cast<uint32_t>(bitmap.size()), 4096u}) {
        // In: the buffer's capacity. Out: the bitmap's length, 1030 for both capacities. With the
        // exact capacity the tail compared below is empty.
        uint32_t size = capacity;
        std::vector<uint8_t> buffer(capacity, 0xEE);
        ASSERT_EQ(QX_i_d_query_photo_bmp_buffer(id, buffer.data(), &size), 0);
        EXPECT_EQ(size, bitmap.size());
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), bitmap);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + size, buffer.end()),
                  std::vector<uint8_t>(capacity - size, 0xEE));
        EXPECT_FALSE(temporary_files_left());
    }
}

TEST_F(IdentityPhoto, BufferTooSmallLeavesTheFilesForTheNextConversion)
{
    use_decoder("good");
    uint32_t size = 0;
    uint8_t untouched = 0xEE;
    EXPECT_EQ(QX_i_d_query_photo_bmp_buffer(id, &untouched, &size), -1);
    // The size stays as passed in; the length that was needed is not reported.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(untouched, 0xEE);
    EXPECT_TRUE(fs::exists("~tmp.wlt"));
    EXPECT_TRUE(fs::exists("~tmp.bmp"));

    // One byte short, 1029 for a bitmap of 1030, to pin the edge of the capacity check. Nothing is
    // copied, not even the part that would fit.
    size = static_cast<uint32_t>(bitmap_of(photo).size()) - 1;
    std::vector<uint8_t> buffer(size, 0xEE);
    EXPECT_EQ(QX_i_d_query_photo_bmp_buffer(id, buffer.data(), &size), -1);
    EXPECT_EQ(buffer, std::vector<uint8_t>(size, 0xEE));

    // A later conversion succeeds over the leftover files and removes them.
    EXPECT_EQ(QX_i_d_query_photo_file(id, "photo.bmp"), 0);
    EXPECT_FALSE(temporary_files_left());
}

TEST_F(IdentityPhoto, BufferAndSizeStayWithoutAWorkingDecoder)
{
    for (const char* variant : {"", "failing", "no_getbmp"}) {
        fs::remove(decoder_file);
        if (*variant) use_decoder(variant);
        uint32_t size = 4096;
        std::vector<uint8_t> buffer(size, 0xEE);
        EXPECT_EQ(QX_i_d_query_photo_bmp_buffer(id, buffer.data(), &size), 0) << variant;
        // With a result of 0 here too, the unchanged size and buffer are the signs that no bitmap
        // came.
        EXPECT_EQ(size, 4096u) << variant;
        EXPECT_EQ(buffer, std::vector<uint8_t>(4096, 0xEE)) << variant;
        EXPECT_FALSE(temporary_files_left()) << variant;
    }
}

TEST_F(IdentityPhoto, EmptyPhotoIsHandedToTheDecoderAsAnEmptyFile)
{
    // The fixture's id holds the 1024-byte photo, so the card has to be read again once its photo
    // is cleared. Resetting id to -1 keeps TearDown from ending the old one twice if an assertion
    // stops the test.
    QX_end_i_d(id);
    id = -1;
    const int32_t handle = env.open(link_kind::usb);
    env.reader.module<sim::identity_card>().photo.clear();
    id = QX_start_i_d(handle);
    qx_exit(handle);
    ASSERT_NE(id, -1);
    ASSERT_EQ(QX_i_d_query_photo_len(id), 0);
    use_decoder("good");
    uint32_t size = 64;
    std::vector<uint8_t> buffer(size);
    ASSERT_EQ(QX_i_d_query_photo_bmp_buffer(id, buffer.data(), &size), 0);
    // Only the header remains: 'B', 'M', 6, 0, 0, 0, so size has dropped from 64 to 6.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), bitmap_of({}));
}

}  // namespace

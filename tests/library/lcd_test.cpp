// LCD display through the public interface against the virtual reader. qx_dispinfo reads chs16.fon
// from the current directory: each test runs in a fresh directory of its own.
#include <gtest/gtest.h>
#if __has_include(<png.h>)
#  include <png.h>
#  define KORVEL_TEST_PNG_READER 1
#endif

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/cards/lcd.h"
#include "tests/support/environment.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;
using bytes = std::vector<uint8_t>;
using glyph = std::array<uint8_t, 32>;
namespace fs = std::filesystem;

constexpr std::size_t font_size = 282752;

std::size_t glyph_offset(unsigned row, unsigned column)
{
    return ((row - 1) * 94 + (column - 1)) * 32;
}

// A fresh directory as the current one for the life of the object.
class scratch_directory {
public:
    scratch_directory() : previous_(fs::current_path())
    {
        path_ = make_scratch_folder("korvel-lcd-");
        fs::current_path(path_);
    }
    ~scratch_directory()
    {
        fs::current_path(previous_);
        fs::remove_all(path_);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path previous_;
    fs::path path_;
};

void write_font(const bytes& content)
{
    std::ofstream out("chs16.fon", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

void put_glyph(bytes& font, unsigned row, unsigned column, const glyph& g)
{
    std::copy(g.begin(), g.end(), font.begin() + static_cast<std::ptrdiff_t>(glyph_offset(row, column)));
}

glyph one_byte(std::size_t index, uint8_t value)
{
    glyph g{};
    g[index] = value;
    return g;
}

// The 0x17 data for these screen glyphs.
bytes glyph_data(uint8_t row, uint8_t position, const std::vector<glyph>& glyphs)
{
    bytes data{row, position, static_cast<uint8_t>(glyphs.size())};
    for (const auto& g : glyphs) data.insert(data.end(), g.begin(), g.end());
    return data;
}

const glyph blank{};
const glyph full = [] {
    glyph g;
    g.fill(0xFF);
    return g;
}();

class Lcd : public reader_test {
protected:
    sim::lcd& screen() { return env.reader.module<sim::lcd>(); }
    // The reader takes any place, also those off the virtual screen.
    void accept_anything(uint8_t code)
    {
        env.reader.replace_handler(code, [](std::span<const uint8_t>) { return sim::answer{}; });
    }

    scratch_directory directory;
};

TEST_P(Lcd, ControlCommandsSendTheirBytes)
{
    EXPECT_EQ(qx_lcdinit(handle), 0);
    EXPECT_EQ(qx_ctlbacklight(handle, 0x01), 0);
    EXPECT_EQ(qx_lcdclrscrn(handle, 0x00), 0);
    EXPECT_EQ(qx_dispsingle(handle, 2, 5, 'A'), 0);
    const std::vector<sim::recorded_command> expected{
        {0x12, {}}, {0x13, {0x01}}, {0x14, {0x00}}, {0x15, {0x02, 0x05, 0x41, 0x00}}};
    EXPECT_EQ(sent(), expected);
    EXPECT_TRUE(screen().light);
    EXPECT_TRUE(screen().initialised);
}

TEST_P(Lcd, ReaderErrorsFoldIntoMinusOne)
{
    // Status 0x27 would read as -39 if it were passed through.
    write_font(bytes(font_size, 0));
    for (int i = 0; i < 6; ++i) {
        env.reader.inject({sim::fault_kind::status, 0x27});
        int32_t result = 0;
        switch (i) {
            case 0:
                result = qx_lcdinit(handle);
                break;
            case 1:
                result = qx_ctlbacklight(handle, 0);
                break;
            case 2:
                result = qx_lcdclrscrn(handle, 0);
                break;
            case 3:
                result = qx_dispsingle(handle, 0, 0, 'x');
                break;
            case 4:
                result = qx_dispsingleinfo(handle, 0, 0, "x");
                break;
            default:
                result = qx_dispinfo(handle, 0, 0, 1, "x");
                break;
        }
        EXPECT_EQ(result, -1) << i;
    }
    // The virtual display refuses places off its screen.
    EXPECT_EQ(qx_dispsingle(handle, 4, 0, 'x'), -1);
    EXPECT_EQ(qx_dispinfo(handle, 0, 16, 0, ""), -1);
    EXPECT_EQ(qx_lcdclrscrn(handle, 5), -1);
}

TEST_P(Lcd, SingleCharactersGoOneCommandEach)
{
    accept_anything(0x15);
    ASSERT_EQ(qx_dispsingleinfo(handle, 2, 5, "AB"), 0);
    EXPECT_EQ(sent(), (std::vector<sim::recorded_command>{{0x15, {2, 5, 'A', 0}}, {0x15, {2, 6, 'B', 0}}}));

    // Positions count modulo 256.
    env.reader.clear_log();
    ASSERT_EQ(qx_dispsingleinfo(handle, 0, 255, "xy"), 0);
    EXPECT_EQ(sent(), (std::vector<sim::recorded_command>{{0x15, {0, 255, 'x', 0}}, {0x15, {0, 0, 'y', 0}}}));

    env.reader.clear_log();
    EXPECT_EQ(qx_dispsingleinfo(handle, 1, 1, ""), 0);
    EXPECT_EQ(qx_dispsingleinfo(handle, 1, 1, nullptr), -1);
    EXPECT_TRUE(sent().empty());
}

TEST_P(Lcd, SingleCharactersStopAtTheFirstFailure)
{
    env.reader.replace_handler(0x15, [](std::span<const uint8_t> d) {
        return sim::answer{static_cast<uint8_t>(d[2] == 'C' ? 0x33 : 0), {}};
    });
    EXPECT_EQ(qx_dispsingleinfo(handle, 0, 0, "ABCDE"), -1);
    EXPECT_EQ(sent().size(), 3u);
}

TEST_P(Lcd, TextLengthCountsModulo256)
{
    accept_anything(0x15);
    const std::string text(300, 'z');  // 44 characters are sent
    ASSERT_EQ(qx_dispsingleinfo(handle, 0, 0, text.c_str()), 0);
    const auto commands = sent();
    ASSERT_EQ(commands.size(), 44u);
    EXPECT_EQ(commands.back(), (sim::recorded_command{0x15, {0, 43, 'z', 0}}));
}

TEST_P(Lcd, AsciiCharacterSendsTheConvertedFullWidthGlyph)
{
    // Every glyph fully lit but the full-width A (row 3, column 33; bytes 7040 to 7071), which has
    // only its top-left dot.
    bytes font(font_size, 0xFF);
    put_glyph(font, 3, 33, one_byte(0, 0x80));
    write_font(font);
    ASSERT_EQ(qx_dispinfo(handle, 1, 4, 1, "A"), 0);
    const auto c = only_command();
    EXPECT_EQ(c.code, 0x17);
    ASSERT_EQ(c.data.size(), 35u);
    EXPECT_EQ(c.data, glyph_data(1, 4, {one_byte(0, 0x01)}));
}

TEST_P(Lcd, TwoByteCharacterAndSpace)
{
    bytes font(font_size, 0xFF);
    put_glyph(font, 54, 48, one_byte(31, 0x01));  // D6 D0, bottom-right dot
    put_glyph(font, 1, 1, one_byte(0, 0x80));     // the space: row 1, column 1, file bytes 0 to 31
    write_font(font);
    ASSERT_EQ(qx_dispinfo(handle, 0, 0, 2, "\xD6\xD0 "), 0);
    EXPECT_EQ(only_command().data, glyph_data(0, 0, {one_byte(31, 0x80), one_byte(0, 0x01)}));
}

// Single dots of a file glyph (dot rows of two bytes, most significant bit leftmost) and where they
// land in the screen glyph (columns, bit 0 the top dot of the upper or lower half).
TEST_P(Lcd, DotsMoveFromRowsToColumns)
{
    const struct {
        const char* dot;
        std::size_t file_byte;
        uint8_t file_value;
        std::size_t screen_byte;
        uint8_t screen_value;
    } cases[] = {
        {"top left", 0, 0x80, 0, 0x01},         {"bottom right", 31, 0x01, 31, 0x80},
        {"row 0 column 15", 1, 0x01, 15, 0x01}, {"row 7 column 0", 14, 0x80, 0, 0x80},
        {"row 8 column 0", 16, 0x80, 16, 0x01}, {"row 15 column 0", 30, 0x80, 16, 0x80},
        {"row 3 column 9", 7, 0x40, 9, 0x08},   {"row 12 column 6", 24, 0x02, 22, 0x10},
    };
    for (const auto& c : cases) {
        bytes font(font_size, 0);
        put_glyph(font, 3, 33, one_byte(c.file_byte, c.file_value));
        write_font(font);
        env.reader.clear_log();
        ASSERT_EQ(qx_dispinfo(handle, 0, 0, 1, "A"), 0) << c.dot;
        EXPECT_EQ(only_command().data, glyph_data(0, 0, {one_byte(c.screen_byte, c.screen_value)})) << c.dot;
    }

    bytes font(font_size, 0);
    put_glyph(font, 3, 33, full);
    write_font(font);
    env.reader.clear_log();
    ASSERT_EQ(qx_dispinfo(handle, 0, 0, 1, "A"), 0);
    EXPECT_EQ(only_command().data, glyph_data(0, 0, {full}));
}

TEST_P(Lcd, CountZeroSendsTheHeaderAfterReadingTheFile)
{
    EXPECT_EQ(qx_dispinfo(handle, 3, 7, 0, "ignored"), -35);
    EXPECT_TRUE(sent().empty());
    write_font({});
    ASSERT_EQ(qx_dispinfo(handle, 3, 7, 0, "ignored"), 0);
    EXPECT_EQ(only_command(), (sim::recorded_command{0x17, {3, 7, 0}}));
}

TEST_P(Lcd, MissingOrUnreadableGlyphFileSendsNothing)
{
    EXPECT_EQ(qx_dispinfo(handle, 0, 0, 1, "A"), -35);
    fs::create_directory("chs16.fon");
    EXPECT_EQ(qx_dispinfo(handle, 0, 0, 1, "A"), -35);
    EXPECT_TRUE(sent().empty());
}

TEST_P(Lcd, ShortFileLeavesMissingGlyphsBlankAndLongFileIsCut)
{
    // The file ends in the middle of the full-width A: its upper half rows are read, the rest blank.
    write_font(bytes(glyph_offset(3, 33) + 16, 0xFF));
    ASSERT_EQ(qx_dispinfo(handle, 0, 0, 2, "AB"), 0);
    glyph upper_rows{};
    for (std::size_t c = 0; c < 16; ++c) upper_rows[c] = 0xFF;
    EXPECT_EQ(only_command().data, glyph_data(0, 0, {upper_rows, blank}));

    write_font(bytes(font_size + 4096, 0xFF));
    env.reader.clear_log();
    ASSERT_EQ(qx_dispinfo(handle, 0, 0, 1, "\xF7\xFE"), 0);  // the file's last glyph
    EXPECT_EQ(only_command().data, glyph_data(0, 0, {full}));

    write_font({});
    env.reader.clear_log();
    ASSERT_EQ(qx_dispinfo(handle, 0, 0, 1, "A"), 0);
    EXPECT_EQ(only_command().data, glyph_data(0, 0, {blank}));
}

// With every glyph of the file lit, a blank glyph shows a character that has none.
TEST_P(Lcd, CharactersWithoutGlyphAndTextsThatEndEarlyAreBlank)
{
    write_font(bytes(font_size, 0xFF));
    const struct {
        const char* what;
        std::string text;
        uint8_t count;
        std::vector<glyph> glyphs;
    } cases[] = {
        {"control byte starts two",
         "\x01"
         "A"
         "B",
         2,
         {blank, full}},
        {"0x7F starts two", "\x7F\xA1", 1, {blank}},
        {"row 0", "\xA0\xA1", 1, {blank}},
        {"row 95", "\xFF\xA1", 1, {blank}},
        {"column 95", "\xA1\xFF", 1, {blank}},
        {"GBK outside GB2312",
         "\x81\x40"
         "A",
         2,
         {blank, full}},
        {"text ends before count", "A", 3, {full, blank, blank}},
        {"text ends inside a character", "\xB0", 2, {blank, blank}},
        {"empty text", "", 2, {blank, blank}},
    };
    for (const auto& c : cases) {
        env.reader.clear_log();
        ASSERT_EQ(qx_dispinfo(handle, 0, 0, c.count, c.text.c_str()), 0) << c.what;
        EXPECT_EQ(only_command().data, glyph_data(0, 0, c.glyphs)) << c.what;
    }
}

TEST_P(Lcd, AtMost127CharactersAreSent)
{
    write_font(bytes(font_size, 0));
    const std::string text(200, 'A');
    EXPECT_EQ(qx_dispinfo(handle, 0, 0, 128, text.c_str()), -1);
    EXPECT_EQ(qx_dispinfo(handle, 0, 0, 255, text.c_str()), -1);
    EXPECT_EQ(qx_dispinfo(handle, 0, 0, 1, nullptr), -1);
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(qx_dispinfo(handle, 0, 0, 127, text.c_str()), 0);
    EXPECT_EQ(only_command().data.size(), 3u + 32 * 127);
}

KORVEL_ON_BOTH_LINKS(Lcd);

// The virtual display: what the reader draws, and its picture.
class VirtualLcd : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = env.open(link_kind::usb);
        ASSERT_EQ(handle, 180);
    }
    void TearDown() override { qx_exit(handle); }
    sim::lcd& screen() { return env.reader.module<sim::lcd>(); }

    // The 16 x 16 dots at a text line and position, as rows of '#' and '.'.
    std::string block(int line, int position, int w = 16)
    {
        std::string text;
        const sim::lcd& lcd = screen();
        for (int y = line * 16; y < line * 16 + 16; ++y) {
            for (int x = position * 8; x < position * 8 + w; ++x) text += lcd.dot(x, y) ? '#' : '.';
            text += '\n';
        }
        return text;
    }

    scratch_directory directory;
    virtual_reader_env env;
    int32_t handle = -1;
};

// The rows of a file glyph as '#' and '.'.
std::string rows_of(const glyph& g)
{
    std::string text;
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) text += g[2 * r + c / 8] & (0x80 >> (c % 8)) ? '#' : '.';
        text += '\n';
    }
    return text;
}

TEST_F(VirtualLcd, GlyphsAndCharactersAreDrawnWhereTheyAreSent)
{
    bytes font(font_size, 0);
    glyph mark{};
    mark[0] = 0xC0;   // row 0: columns 0 and 1
    mark[5] = 0x01;   // row 2: column 15
    mark[30] = 0x80;  // row 15: column 0
    put_glyph(font, 3, 33, mark);
    write_font(font);
    ASSERT_EQ(qx_dispinfo(handle, 1, 2, 1, "A"), 0);
    EXPECT_EQ(block(1, 2), rows_of(mark));

    ASSERT_EQ(qx_dispsingle(handle, 3, 15, '|'), 0);
    std::string bar;
    for (int r = 0; r < 16; ++r) {
        const uint8_t bits = sim::ascii_glyph_row('|', r);
        for (int c = 0; c < 8; ++c) bar += bits & (0x80 >> c) ? '#' : '.';
        bar += '\n';
    }
    EXPECT_EQ(block(3, 15, 8), bar);
    EXPECT_NE(bar.find('#'), std::string::npos);

    // Clearing line 2 (value 2) leaves line 3; 0 clears everything.
    ASSERT_EQ(qx_lcdclrscrn(handle, 2), 0);
    EXPECT_EQ(block(1, 2), rows_of(blank));
    EXPECT_EQ(block(3, 15, 8), bar);
    ASSERT_EQ(qx_lcdclrscrn(handle, 0), 0);
    EXPECT_EQ(screen().picture().find('#'), std::string::npos);
}

TEST_F(VirtualLcd, GlyphsPastTheRightEdgeAreCut)
{
    bytes font(font_size, 0xFF);
    write_font(font);
    ASSERT_EQ(qx_dispinfo(handle, 0, 14, 3, "AAA"), 0);
    const std::string picture = screen().picture();
    EXPECT_EQ(picture.substr(0, 129), std::string(112, '.') + std::string(16, '#') + "\n");
}

#ifdef KORVEL_BUILT_GLYPH_FILE
TEST_F(VirtualLcd, RealGlyphFileShowsTheCharacterAsTheFileDrawsIt)
{
    fs::copy_file(KORVEL_BUILT_GLYPH_FILE, "chs16.fon");
    std::ifstream in("chs16.fon", std::ios::binary);
    in.seekg(static_cast<std::streamoff>(glyph_offset(54, 48)));
    glyph zhong{};
    in.read(reinterpret_cast<char*>(zhong.data()), zhong.size());
    ASSERT_NE(zhong, blank);
    ASSERT_EQ(qx_dispinfo(handle, 2, 6, 1, "\xD6\xD0"), 0);
    EXPECT_EQ(block(2, 6), rows_of(zhong));
}
#endif

TEST_F(VirtualLcd, ScreenIsWrittenAsPng)
{
#ifndef KORVEL_TEST_PNG_READER
    GTEST_SKIP() << "this build has no PNG reader (libpng) to check the picture with";
#else
    ASSERT_EQ(qx_lcdinit(handle), 0);
    ASSERT_EQ(qx_dispsingle(handle, 0, 0, 'H'), 0);
    const std::string path = (directory.path() / "screen.png").string();
    ASSERT_EQ(screen().write_png(path, 4), "");

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    image.format = PNG_FORMAT_RGB;
    EXPECT_EQ(image.width, (128u + 6) * 4);
    EXPECT_EQ(image.height, (64u + 6) * 4);
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    auto pixel = [&](int dot_x, int dot_y) {
        const std::size_t px = static_cast<std::size_t>((dot_x + 3) * 4),
                          py = static_cast<std::size_t>((dot_y + 3) * 4);
        return pixels[(py * image.width + px) * 3];
    };
    // 'H' has a lit dot in its left stroke (column 1, row 6); the panel beside it is lighter.
    ASSERT_EQ(sim::ascii_glyph_row('H', 6) & 0x40, 0x40);
    EXPECT_LT(pixel(1, 6), pixel(20, 30));
    EXPECT_NE(screen().write_png((directory.path() / "no-such-dir" / "x.png").string()), "");
#endif
}

}  // namespace

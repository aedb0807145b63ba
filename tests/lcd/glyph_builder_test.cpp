// The glyph-file builder: Unifont lines, the GB2312 mapping and the file's layout.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tools/glyph-builder/glyph_builder.h"

namespace {

using namespace korvel;
using namespace korvel::glyphs;

// Checks the glyph builder from its parts to the finished file. parse_unifont_line turns one line
// into 32 dot bytes, gb2312_mapper gives the character at a row and column, and build_glyph_file
// joins the two into an image of fixed size. glyph_at reads a glyph back through
// glyph_file::offset, so the layout tests can ask by position. The last test needs a built file
// and the Unifont source, and compares one with the other.
glyph glyph_at(const std::vector<uint8_t>& file, unsigned row, unsigned column)
{
    glyph g{};
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(glyph_file::offset(row, column)), g.size(),
                g.begin());
    return g;
}

TEST(UnifontLines, WideGlyphsAreTakenAsTheyAre)
{
    const auto g =
        parse_unifont_line("4E2D:01000100010001003FF8210821082108210821083FF821080100010001000100\n");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->code_point, U'\u4E2D');
    EXPECT_EQ(g->dots[0], 0x01);
    EXPECT_EQ(g->dots[1], 0x00);
    // A dot row is two bytes, left half first. Counting rows from 0, row 4 is 3FF8 and so lies at
    // index 2 * 4 = 8 and 9.
    EXPECT_EQ(g->dots[8], 0x3F);
    EXPECT_EQ(g->dots[9], 0xF8);
    EXPECT_EQ(g->dots[31], 0x00);
}

TEST(UnifontLines, NarrowGlyphsAreCentred)
{
    // 'A': dot row 6 is 0x18 (two middle dots), row 9 is 0x7E.
    const auto g = parse_unifont_line("0041:0000000018242442427E424242420000\r\n");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->code_point, U'A');
    // An 8-dot row moves four dots to the right in its 16-dot row: 0x18 becomes 0x0180 and 0x7E
    // becomes 0x07E0.
    EXPECT_EQ(g->dots[2 * 4], 0x01);
    EXPECT_EQ(g->dots[2 * 4 + 1], 0x80);
    EXPECT_EQ(g->dots[2 * 9], 0x07);
    EXPECT_EQ(g->dots[2 * 9 + 1], 0xE0);
    EXPECT_EQ(g->dots[0], 0x00);
}

TEST(UnifontLines, MalformedLinesAreSkipped)
{
    // In turn: nothing at all, no colon, no code point, too few dot digits, a code point that is
    // not hex, a bad last digit, a space for the colon, and 33 digits instead of 32.
    for (const char* line : {"", "4E2D", ":0000", "4E2D:0100", "XYZ:0000000018242442427E424242420000",
                             "0041:0000000018242442427E42424242000G", "0041 0000000018242442427E424242420000",
                             "0041:0000000018242442427E4242424200000"}) {
        EXPECT_FALSE(parse_unifont_line(line)) << line;
    }
}

TEST(Gb2312Mapping, PositionsMapToTheirCharacters)
{
    const gb2312_mapper mapper;
    const struct {
        unsigned row, column;
        char32_t expected;
    } present[] = {
        {1, 1, U'\u3000'},                         // ideographic space
        {3, 33, U'\uFF21'},                        // full-width A
        {16, 1, U'\u554A'},                        // the first hanzi
        {54, 48, U'\u4E2D'}, {87, 94, U'\u9F44'},  // the last position of the last row with characters
    };
    for (const auto& p : present)
        EXPECT_EQ(mapper.to_unicode(p.row, p.column), p.expected) << p.row << "," << p.column;
    // Row 10 is empty and row 55 ends before column 90. Rows and columns count from 1 to 94, so 0
    // and 95 lie outside and must give no character.
    const struct {
        unsigned row, column;
    } absent[] = {{10, 1}, {55, 90}, {94, 94}, {0, 1}, {1, 0}, {95, 1}, {1, 95}};
    for (const auto& a : absent) EXPECT_FALSE(mapper.to_unicode(a.row, a.column)) << a.row << "," << a.column;
}

TEST(GlyphFileLayout, GlyphsLandAtTheirGb2312PositionsAndTheRestIsBlank)
{
    std::istringstream hex(
        "3000:0000000000000000000000000000000000000000000000000000000000000000\n"
        "FF21:FFFF0000000000000000000000000000000000000000000000000000000000FF\n"
        "not a glyph line\n"
        "554A:8000000000000000000000000000000000000000000000000000000000000001\n"
        "4E00:0000000000000000000000000000000000000000000000000000000000000000\n");
    const gb2312_mapper mapper;
    const auto image = build_glyph_file(hex, mapper);
    // 94 rows of 94 positions at 32 bytes each: 94 * 94 * 32 = 282752, however few glyphs the
    // input holds.
    ASSERT_EQ(image.bytes.size(), 282752u);
    // This counts the characters of the mapping, not the input lines, so it is the full 7445
    // although only four glyphs are given.
    EXPECT_EQ(image.characters, 7445u);
    // The malformed line is passed over, while the all-zero glyphs for 3000 and 4E00 count like
    // the others.
    EXPECT_EQ(image.glyphs, 4u);

    glyph a{};
    a[0] = a[1] = 0xFF;
    a[31] = 0xFF;
    EXPECT_EQ(glyph_at(image.bytes, 3, 33), a);
    glyph ah{};
    ah[0] = 0x80;
    ah[31] = 0x01;
    EXPECT_EQ(glyph_at(image.bytes, 16, 1), ah);
    // Everything else stays zero.
    std::size_t lit = 0;
    for (uint8_t b : image.bytes) lit += b != 0;
    // Three bytes come from FF21 and two from 554A. With both glyphs found in place above, a total
    // of five shows that nothing was written elsewhere.
    EXPECT_EQ(lit, 5u);
}

#ifdef KORVEL_BUILT_GLYPH_FILE
TEST(BuiltGlyphFile, HoldsUnifontsGlyphsInGb2312Order)
{
    // Binary mode keeps dot bytes that look like line ends or an end-of-file mark from being
    // changed on Windows.
    std::ifstream in(KORVEL_BUILT_GLYPH_FILE, std::ios::binary);
    ASSERT_TRUE(in) << KORVEL_BUILT_GLYPH_FILE;
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(file.size(), glyph_file::size);

    std::ifstream unifont(KORVEL_UNIFONT_HEX);
    std::string line;
    std::optional<unifont_glyph> zhong;
    // Reading stops at the first line for 4E2D; if there is none, zhong stays empty and the next
    // assertion ends the test.
    while (!zhong && std::getline(unifont, line))
        if (line.rfind("4E2D:", 0) == 0) zhong = parse_unifont_line(line);
    ASSERT_TRUE(zhong);
    EXPECT_EQ(glyph_at(file, 54, 48), zhong->dots);
    EXPECT_NE(glyph_at(file, 3, 33), glyph{});  // full-width A
    EXPECT_EQ(glyph_at(file, 10, 1), glyph{});  // no character in row 10
}
#endif

}  // namespace

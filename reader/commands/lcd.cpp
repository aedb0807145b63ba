// LCD display: initialise, light, clear, the reader's own characters, and GB2312 text rendered here
// into 16 x 16 glyphs from the glyph file chs16.fon in the current directory.
// qx_dispinfo takes at most 127 characters (its data must fit 4096 bytes); a larger count gives
// -1 with nothing sent. A character without a glyph in the file (a row or column outside 1 to 94,
// a control byte taken as the first of two) and the characters after the text's end are sent as
// blank glyphs: nothing is read past the text's terminator or outside the file's image.
// A null text gives -1 with nothing sent.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "korvel.h"
#include "command_support.h"
#include "lcd_glyph_file.h"

namespace korvel {
namespace {

constexpr uint8_t code_lcd_init = 0x12;
constexpr uint8_t code_backlight = 0x13;
constexpr uint8_t code_clear_screen = 0x14;
constexpr uint8_t code_show_character = 0x15;
constexpr uint8_t code_show_glyphs = 0x17;
constexpr uint8_t unused_fourth_byte = 0x00;
constexpr unsigned max_glyphs = 127;

using glyph = std::array<uint8_t, glyph_file::glyph_size>;

// The glyph file read anew into a zero-filled image: a shorter file leaves the missing glyphs
// blank, a longer one is read up to the image's size. Empty when it cannot be read.
std::optional<std::vector<uint8_t>> load_font_file()
{
    std::error_code error;
    const auto file_size = std::filesystem::file_size(glyph_file::name, error);
    if (error) return std::nullopt;
    std::ifstream in(glyph_file::name, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> image(glyph_file::size);
    const auto wanted = static_cast<std::streamsize>(std::min<std::uintmax_t>(file_size, image.size()));
    in.read(reinterpret_cast<char*>(image.data()), wanted);
    if (in.gcount() != wanted) return std::nullopt;
    return image;
}

// A file glyph (dot rows of two bytes) as the reader takes it: 16 columns of the upper 8 dot rows,
// then 16 columns of the lower 8, bit 0 the topmost dot of each.
glyph glyph_to_columns(const glyph& file_glyph)
{
    glyph screen{};
    for (unsigned r = 0; r < 16; ++r) {
        for (unsigned c = 0; c < 16; ++c) {
            const bool lit = file_glyph[2 * r + c / 8] & (0x80 >> (c % 8));
            if (lit) screen[(r < 8 ? 0 : 16) + c] |= static_cast<uint8_t>(1u << (r % 8));
        }
    }
    return screen;
}

// Walks a GB2312 text: a byte from 32 to 126 is one character, any other starts a two-byte one.
class gb2312_reader {
public:
    explicit gb2312_reader(const char* text) : at_(reinterpret_cast<const uint8_t*>(text)) {}

    // The file offset of the next character's glyph, or none (no glyph, or the text has ended).
    std::optional<std::size_t> next()
    {
        if (*at_ == 0) return std::nullopt;
        const uint8_t first = *at_++;
        if (first == ' ') return glyph_file::offset(1, 1);
        if (first > ' ' && first < 0x7F) return glyph_file::offset(3, first - 32u);  // full-width form
        if (*at_ == 0) return std::nullopt;  // the text ends inside the character
        const uint8_t second = *at_++;
        const int row = first - 0xA0, column = second - 0xA0;
        if (row < 1 || row > 94 || column < 1 || column > 94) return std::nullopt;
        return glyph_file::offset(static_cast<unsigned>(row), static_cast<unsigned>(column));
    }

private:
    const uint8_t* at_;
};

// The 0x17 data: row, position, count, then the count characters' screen glyphs.
std::vector<uint8_t> glyph_command(uint8_t row, uint8_t position, uint8_t count, const char* text,
                                   const std::vector<uint8_t>& image)
{
    std::vector<uint8_t> data{row, position, count};
    gb2312_reader characters(text);
    for (unsigned i = 0; i < count; ++i) {
        glyph file_glyph{};
        if (const auto offset = characters.next())
            std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(*offset), file_glyph.size(),
                        file_glyph.begin());
        const glyph screen = glyph_to_columns(file_glyph);
        data.insert(data.end(), screen.begin(), screen.end());
    }
    return data;
}

int32_t send_byte(int32_t handle, uint8_t code, uint8_t value)
{
    const std::array<uint8_t, 1> data{value};
    return exchange_folded(handle, code, data);
}

}  // namespace
}  // namespace korvel

using namespace korvel;

extern "C" {

KORVEL_API int32_t KORVEL_CALL qx_lcdinit(int32_t handle)
{
    return guarded(result::failed, [&] { return exchange_folded(handle, code_lcd_init); });
}

KORVEL_API int32_t KORVEL_CALL qx_ctlbacklight(int32_t handle, uint8_t value)
{
    return guarded(result::failed, [&] { return send_byte(handle, code_backlight, value); });
}

KORVEL_API int32_t KORVEL_CALL qx_lcdclrscrn(int32_t handle, uint8_t value)
{
    return guarded(result::failed, [&] { return send_byte(handle, code_clear_screen, value); });
}

KORVEL_API int32_t KORVEL_CALL qx_dispsingle(int32_t handle, uint8_t row, uint8_t position, uint8_t character)
{
    return guarded(result::failed, [&] {
        const std::array<uint8_t, 4> data{row, position, character, unused_fourth_byte};
        return exchange_folded(handle, code_show_character, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_dispsingleinfo(int32_t handle, uint8_t row, uint8_t position,
                                                 const char* text)
{
    return guarded(result::failed, [&] {
        if (!text) return result::failed;
        const auto n = static_cast<uint8_t>(std::strlen(text));
        for (uint8_t i = 0; i < n; ++i) {
            if (qx_dispsingle(handle, row, static_cast<uint8_t>(position + i),
                              static_cast<uint8_t>(text[i])) != 0)
                return result::failed;
        }
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_dispinfo(int32_t handle, uint8_t row, uint8_t position, uint8_t count,
                                           const char* text)
{
    return guarded(result::failed, [&] {
        if (!text || count > max_glyphs) return result::failed;
        const auto image = load_font_file();
        if (!image) return result::glyph_file_unreadable;
        return exchange_folded(handle, code_show_glyphs, glyph_command(row, position, count, text, *image));
    });
}

}  // extern "C"

// Building the LCD glyph file chs16.fon from GNU Unifont: every GB2312 position is mapped to its
// Unicode character with iconv and gets that character's Unifont glyph; positions without a
// character, or whose character has no glyph, stay blank.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "reader/commands/lcd_glyph_file.h"

namespace korvel::glyphs {

using glyph = std::array<uint8_t, glyph_file::glyph_size>;

struct unifont_glyph {
    char32_t code_point = 0;
    glyph dots{};  // the glyph file's layout; 8-dot-wide glyphs are centred
};

// One line of a Unifont .hex file ("4E2D:0100...", 32 or 64 hex digits); empty when malformed.
std::optional<unifont_glyph> parse_unifont_line(std::string_view line);

// GB2312 positions to Unicode through iconv.
class gb2312_mapper {
public:
    gb2312_mapper();  // throws std::runtime_error when iconv has no GB2312
    // The character at row and column (1 to 94), or none when GB2312 has none there.
    std::optional<char32_t> to_unicode(unsigned row, unsigned column) const;

private:
    struct closer {
        void operator()(void* cd) const;
    };
    std::unique_ptr<void, closer> cd_;
};

struct glyph_file_image {
    std::vector<uint8_t> bytes;  // glyph_file::size bytes
    unsigned characters = 0;     // GB2312 positions that hold a character
    unsigned glyphs = 0;         // of them, those Unifont has a glyph for
};

// Reads a Unifont .hex stream and lays out the glyph file.
glyph_file_image build_glyph_file(std::istream& unifont_hex, const gb2312_mapper& mapper);

}  // namespace korvel::glyphs

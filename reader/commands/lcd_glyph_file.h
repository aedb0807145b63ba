// The glyph file chs16.fon: 94 x 94 glyphs of 16 x 16 dots in GB2312 order (row, then column,
// both 1 to 94). A glyph is 16 dot rows from the top, two bytes a row, the left 8 dots first and
// the most significant bit leftmost. Shared by the library and the tool that builds the file.
#pragma once

#include <cstddef>

namespace korvel::glyph_file {

inline constexpr const char* name = "chs16.fon";
inline constexpr unsigned rows = 94;
inline constexpr unsigned columns = 94;
inline constexpr std::size_t glyph_size = 32;
inline constexpr std::size_t size = rows * columns * glyph_size;  // 282752

// Where glyph (row, column) starts; both 1 to 94.
constexpr std::size_t offset(unsigned row, unsigned column)
{
    return ((row - 1) * std::size_t{columns} + (column - 1)) * glyph_size;
}

static_assert(size == 282752);
static_assert(offset(3, 33) == 7040);

}  // namespace korvel::glyph_file

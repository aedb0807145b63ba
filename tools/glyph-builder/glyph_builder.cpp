/*
 * Works from the GB2312 side: build_glyph_file first asks the mapper which character each position
 * holds and notes the file offsets that want it, then streams the Unifont text once and copies
 * each wanted glyph to its offsets. Lines that do not parse are skipped, so comments or damage in
 * the input cost at most their own glyph. The image starts as zeros, and what is never copied
 * stays blank.
 */
#include "tools/glyph-builder/glyph_builder.h"

#include <iconv.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <stdexcept>
#include <string>

namespace korvel::glyphs {

namespace {

std::optional<uint8_t> hex_byte(std::string_view two)
{
    // The end check refuses a pair such as "4G", where from_chars stops after one good digit
    // without reporting an error.
    uint8_t value = 0;
    const auto [end, error] = std::from_chars(two.data(), two.data() + 2, value, 16);
    if (error != std::errc{} || end != two.data() + 2) return std::nullopt;
    return value;
}

}  // namespace

std::optional<unifont_glyph> parse_unifont_line(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    unifont_glyph g;
    uint32_t code_point = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + colon, code_point, 16);
    if (error != std::errc{} || end != line.data() + colon) return std::nullopt;
    g.code_point = code_point;
    const std::string_view digits = line.substr(colon + 1);
    // 32 digits give 1 byte per row and 64 give 2; the next line refuses other lengths before the
    // value is used.
    const std::size_t bytes_per_row = digits.size() / 32;  // 1: 8 dots wide, 2: 16 dots wide
    if (digits.size() != 32 && digits.size() != 64) return std::nullopt;
    for (std::size_t row = 0; row < 16; ++row) {
        std::array<uint8_t, 2> dots{};
        for (std::size_t i = 0; i < bytes_per_row; ++i) {
            const auto b = hex_byte(digits.substr((row * bytes_per_row + i) * 2, 2));
            if (!b) return std::nullopt;
            dots[i] = *b;
        }
        // A narrow row is moved four dots to the right within 16: 0xFF becomes 0x0F, 0xF0.
        if (bytes_per_row == 1)
            dots = {static_cast<uint8_t>(dots[0] >> 4), static_cast<uint8_t>(dots[0] << 4)};
        g.dots[2 * row] = dots[0];
        g.dots[2 * row + 1] = dots[1];
    }
    return g;
}

void gb2312_mapper::closer::operator()(void* cd) const
{
    iconv_close(static_cast<iconv_t>(cd));
}

gb2312_mapper::gb2312_mapper()
{
    // Big-endian output without a byte order mark, so to_unicode can put the four bytes together
    // the same way on every machine.
    iconv_t cd = iconv_open("UTF-32BE", "GB2312");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv cannot convert from GB2312");
    cd_.reset(cd);
}

std::optional<char32_t> gb2312_mapper::to_unicode(unsigned row, unsigned column) const
{
    if (row < 1 || row > glyph_file::rows || column < 1 || column > glyph_file::columns) return std::nullopt;
    // Row 54, column 48 becomes the bytes D6 D0, which iconv turns into U+4E2D.
    char in[2] = {static_cast<char>(0xA0 + row), static_cast<char>(0xA0 + column)};
    unsigned char out[8];
    char* in_at = in;
    auto* out_at = reinterpret_cast<char*>(out);
    std::size_t in_left = sizeof in, out_left = sizeof out;
    const auto cd = static_cast<iconv_t>(cd_.get());
    // Puts the shared descriptor back in its initial state, so a position that failed before
    // cannot affect this one. Because of that shared state, one mapper must not be used by two
    // threads at once, although this method is const.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1) || in_left != 0 ||
        sizeof out - out_left != 4)
        return std::nullopt;
    return static_cast<char32_t>(out[0] << 24 | out[1] << 16 | out[2] << 8 | out[3]);
}

glyph_file_image build_glyph_file(std::istream& unifont_hex, const gb2312_mapper& mapper)
{
    std::map<char32_t, std::vector<std::size_t>> wanted;  // character -> offsets in the file
    glyph_file_image image;
    image.bytes.assign(glyph_file::size, 0);
    for (unsigned row = 1; row <= glyph_file::rows; ++row) {
        for (unsigned column = 1; column <= glyph_file::columns; ++column) {
            if (const auto c = mapper.to_unicode(row, column)) {
                wanted[*c].push_back(glyph_file::offset(row, column));
                ++image.characters;
            }
        }
    }
    std::string line;
    while (std::getline(unifont_hex, line)) {
        const auto g = parse_unifont_line(line);
        if (!g) continue;
        const auto it = wanted.find(g->code_point);
        if (it == wanted.end()) continue;
        for (const std::size_t offset : it->second) {
            std::copy(g->dots.begin(), g->dots.end(),
                      image.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
            ++image.glyphs;
        }
        // The first glyph for a character wins: a repeated line finds nothing here, so glyphs
        // cannot exceed characters.
        wanted.erase(it);
    }
    return image;
}

}  // namespace korvel::glyphs

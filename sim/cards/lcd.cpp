// The virtual reader's graphic LCD.
#include "lcd.h"

#include <vector>

#include "png_file.h"

namespace korvel::sim {

namespace {

constexpr std::size_t glyph_bytes = 32;

bool on_screen(uint8_t line, uint8_t position)
{
    return line < lcd::lines && position < lcd::positions;
}

// A yellow-green panel with dark dots; unlit it is dimmer.
constexpr rgb lit_panel{0xA8, 0xCC, 0x5C}, lit_dot{0x1C, 0x2C, 0x18};
constexpr rgb dark_panel{0x4C, 0x5C, 0x38}, dark_dot{0x14, 0x1C, 0x10};
constexpr int margin_dots = 3;

}  // namespace

std::string_view lcd::name() const
{
    return "lcd";
}

void lcd::attach(virtual_reader& reader)
{
    reader.on(0x12, [this](std::span<const uint8_t> d) { return init(d); });
    reader.on(0x13, [this](std::span<const uint8_t> d) { return set_light(d); });
    reader.on(0x14, [this](std::span<const uint8_t> d) { return clear(d); });
    reader.on(0x15, [this](std::span<const uint8_t> d) { return draw_character(d); });
    reader.on(0x17, [this](std::span<const uint8_t> d) { return draw_glyphs(d); });
}

// Key: light = on | off.
bool lcd::configure(std::string_view key, std::string_view value)
{
    if (key != "light" || (value != "on" && value != "off")) return false;
    light = value == "on";
    return true;
}

void lcd::set_dot(int x, int y, bool lit)
{
    if (x < 0 || x >= width || y < 0 || y >= height) return;
    dots_[static_cast<std::size_t>(y * width + x)] = lit ? 1 : 0;
}

void lcd::clear_lines(int first, int count)
{
    for (int y = first * 16; y < (first + count) * 16; ++y)
        for (int x = 0; x < width; ++x) set_dot(x, y, false);
}

answer lcd::init(std::span<const uint8_t> data)
{
    if (!data.empty()) return {status_bad_data, {}};
    clear_lines(0, lines);
    light = true;
    initialised = true;
    return {};
}

answer lcd::set_light(std::span<const uint8_t> data)
{
    if (data.size() != 1) return {status_bad_data, {}};
    light = data[0] != 0;
    return {};
}

// 0 clears the whole screen, 1 to 4 one text line.
answer lcd::clear(std::span<const uint8_t> data)
{
    if (data.size() != 1) return {status_bad_data, {}};
    if (data[0] > lines) return {status_off_screen, {}};
    if (data[0] == 0)
        clear_lines(0, lines);
    else
        clear_lines(data[0] - 1, 1);
    return {};
}

// Line, position, character and a fourth byte that this display does not use.
answer lcd::draw_character(std::span<const uint8_t> data)
{
    if (data.size() != 4) return {status_bad_data, {}};
    if (!on_screen(data[0], data[1])) return {status_off_screen, {}};
    const int left = data[1] * 8, top = data[0] * 16;
    for (int r = 0; r < 16; ++r) {
        const uint8_t bits = ascii_glyph_row(data[2], r);
        for (int c = 0; c < 8; ++c) set_dot(left + c, top + r, bits & (0x80 >> c));
    }
    return {};
}

// Line, position, count, then count glyphs of 32 bytes: bytes 0 to 15 are the columns of dot rows
// 0 to 7 (bit 0 the top), bytes 16 to 31 those of rows 8 to 15. Glyphs past the right edge are cut.
answer lcd::draw_glyphs(std::span<const uint8_t> data)
{
    if (data.size() < 3 || data.size() != 3 + glyph_bytes * data[2]) return {status_bad_data, {}};
    if (!on_screen(data[0], data[1])) return {status_off_screen, {}};
    const int top = data[0] * 16;
    for (std::size_t g = 0; g < data[2]; ++g) {
        const auto glyph = data.subspan(3 + g * glyph_bytes, glyph_bytes);
        const int left = data[1] * 8 + static_cast<int>(g) * 16;
        for (int c = 0; c < 16; ++c) {
            for (int r = 0; r < 8; ++r) {
                set_dot(left + c, top + r, glyph[c] & (1 << r));
                set_dot(left + c, top + 8 + r, glyph[16 + c] & (1 << r));
            }
        }
    }
    return {};
}

std::string lcd::picture() const
{
    std::string text;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) text += dot(x, y) ? '#' : '.';
        text += '\n';
    }
    return text;
}

std::string lcd::write_png(const std::string& path, int scale) const
{
    if (scale < 1) return "the scale must be at least 1";
    const int w = (width + 2 * margin_dots) * scale, h = (height + 2 * margin_dots) * scale;
    const rgb panel = light ? lit_panel : dark_panel, ink = light ? lit_dot : dark_dot;
    return write_two_colour_png(path, w, h, {panel, ink}, [&](int px, int py) {
        const int x = px / scale - margin_dots, y = py / scale - margin_dots;
        // A dot leaves a one-pixel gap to its neighbours, as on a dot-matrix panel.
        const bool gap = scale > 2 && (px % scale == scale - 1 || py % scale == scale - 1);
        return x >= 0 && x < width && y >= 0 && y < height && !gap && dot(x, y);
    });
}

static const module_registration registration{
    []() -> std::unique_ptr<card_module> { return std::make_unique<lcd>(); }};

}  // namespace korvel::sim

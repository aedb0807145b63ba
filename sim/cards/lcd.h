#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "virtual_reader.h"

namespace korvel::sim {

// One dot row (0 to 15) of the LCD's own 8 x 16 glyph of a printable ASCII character, most
// significant bit leftmost; 0 for any other character.
uint8_t ascii_glyph_row(uint8_t character, int row);

// A 128 x 64 dot graphic LCD: four text lines of 16 dots, addressed by line (0 to 3) and position
// in steps of 8 dots (0 to 15). 0x15 draws one character of its own 8 x 16 set, 0x17 draws 16 x 16
// glyphs sent as dot columns; 0x12 initialises, 0x13 lights, 0x14 clears. The screen can be written
// as a PNG picture.
class lcd final : public card_module {
public:
    static constexpr int width = 128;
    static constexpr int height = 64;
    static constexpr int lines = height / 16;
    static constexpr int positions = width / 8;
    static constexpr uint8_t status_bad_data = 0x02;    // the data's length does not fit the command
    static constexpr uint8_t status_off_screen = 0x33;  // a line, position or clear value off the screen

    std::string_view name() const override;
    void attach(virtual_reader& reader) override;
    bool configure(std::string_view key, std::string_view value) override;

    bool dot(int x, int y) const { return dots_[static_cast<std::size_t>(y * width + x)] != 0; }
    // The lit dots as text, one line of '#' and '.' per dot row (for tests and logs).
    std::string picture() const;
    // Writes the screen as a PNG, each dot `scale` pixels wide, in the light's colours. Returns an
    // empty text, or what went wrong.
    std::string write_png(const std::string& path, int scale = 4) const;

    bool light = false;
    bool initialised = false;

private:
    answer init(std::span<const uint8_t> data);
    answer set_light(std::span<const uint8_t> data);
    answer clear(std::span<const uint8_t> data);
    answer draw_character(std::span<const uint8_t> data);
    answer draw_glyphs(std::span<const uint8_t> data);
    void set_dot(int x, int y, bool lit);
    void clear_lines(int first, int count);

    std::array<uint8_t, width * height> dots_{};
};

}  // namespace korvel::sim

// A two-colour picture written as a PNG file (palette, one bit a pixel, uncompressed deflate
// blocks): small enough for an LCD screen and needing no image library on any platform.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace korvel::sim {

struct rgb {
    uint8_t r, g, b;
};

// Writes a width x height picture whose pixel (x, y) has colours[ink(x, y) ? 1 : 0]. Returns an
// empty text, or what went wrong.
std::string write_two_colour_png(const std::string& path, int width, int height,
                                 const std::array<rgb, 2>& colours,
                                 const std::function<bool(int x, int y)>& ink);

}  // namespace korvel::sim

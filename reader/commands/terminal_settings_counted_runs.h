// Answers made of length-prefixed runs: the address pair of the terminal settings and the three
// tracks of a magnetic stripe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace korvel {

// Splits data into N runs, each a length byte followed by that many bytes. Empty when the data end
// before the last run does, so no run reaches past what the reader sent; bytes after it are ignored.
template <std::size_t N>
std::optional<std::array<std::span<const uint8_t>, N>> split_counted_runs(std::span<const uint8_t> data)
{
    std::array<std::span<const uint8_t>, N> runs;
    for (auto& run : runs) {
        if (data.empty() || data.size() - 1 < data[0]) return std::nullopt;
        run = data.subspan(1, data[0]);
        data = data.subspan(1u + data[0]);
    }
    return runs;
}

}  // namespace korvel

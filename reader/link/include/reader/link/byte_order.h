// Big-endian numbers inside command data and answers, the reader's byte order.
#pragma once

#include <cstdint>
#include <vector>

namespace korvel {

// Appends at the end of out, high byte first, so the order of calls is the order of the bytes.
inline void put_be16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// High half first: 0x12345678 is appended as 12 34 56 78.
inline void put_be32(std::vector<uint8_t>& out, uint32_t value)
{
    put_be16(out, static_cast<uint16_t>(value >> 16));
    put_be16(out, static_cast<uint16_t>(value));
}

constexpr uint16_t get_be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Reads p[0] to p[3], so the caller must have four bytes there.
constexpr uint32_t get_be32(const uint8_t* p)
{
    // Widened before the shift, because a high half of 0x8000 or more would not fit a signed int.
    return static_cast<uint32_t>(get_be16(p)) << 16 | get_be16(p + 2);
}

}  // namespace korvel

// Conversions between bytes and hexadecimal text, and big-endian byte order.
#pragma once

#include <cstdint>

namespace korvel {

// Converts the first 2n characters of text into n bytes. Returns n, or 0 when n is 0 or any of
// those characters is not a hex digit (a text ending early fails on its terminator); bytes are
// written only on success.
int32_t hex_to_bytes(const char* text, uint8_t* bytes, uint32_t n);

// Writes n bytes as 2n upper-case hex digits, without a terminator. Returns 2n (0 when n is 0).
int32_t bytes_to_hex(const uint8_t* bytes, char* text, uint32_t n);

// Value of one hex digit (either case), or -1.
int hex_digit_value(char c);

constexpr uint16_t be16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

constexpr uint32_t be32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

}  // namespace korvel

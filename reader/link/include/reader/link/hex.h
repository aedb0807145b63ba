// Conversions between bytes and hexadecimal text: the exported a_hex/hex_a, and the per-character
// lookups that the frame code runs over every character it builds or checks.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace korvel {

// Converts the first 2n characters of text into n bytes. Returns n, or 0 when n is 0 or any of
// those characters is not a hex digit (a text ending early fails on its terminator); bytes are
// written only on success.
int32_t hex_to_bytes(const char* text, uint8_t* bytes, uint32_t n);

// Writes n bytes as 2n upper-case hex digits, without a terminator. Returns 2n (0 when n is 0).
int32_t bytes_to_hex(const uint8_t* bytes, char* text, uint32_t n);

inline constexpr uint8_t not_hex = 0xFF;

namespace detail {

// The two upper-case digits of every byte value.
inline constexpr std::array<std::array<char, 2>, 256> digit_pairs = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> pairs{};
    for (int i = 0; i < 256; ++i) pairs[i] = {digits[i >> 4], digits[i & 0x0F]};
    return pairs;
}();

inline constexpr std::array<uint8_t, 256> digit_values = [] {
    std::array<uint8_t, 256> values{};
    values.fill(not_hex);
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<uint8_t>(10 + i);
        values['a' + i] = static_cast<uint8_t>(10 + i);
    }
    return values;
}();

}  // namespace detail

// Value of one hex digit of either case, or not_hex.
constexpr uint8_t hex_digit_value(uint8_t c)
{
    return detail::digit_values[c];
}

// Writes the byte's two upper-case hex digits at out (characters or bytes).
template <class Char>
void put_hex_pair(uint8_t byte, Char* out)
{
    static_assert(sizeof(Char) == 1);
    std::memcpy(out, detail::digit_pairs[byte].data(), 2);
}

}  // namespace korvel

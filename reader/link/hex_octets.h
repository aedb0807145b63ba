// Runs of eight bytes and their sixteen hex digits, converted lane by lane in the compiler's
// vectors (one SSE2 register on x86) for the frame code's long data runs; the same digits as
// put_hex_pair and hex_digit_value give one pair at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvel {

namespace detail {

using byte_lanes = uint8_t __attribute__((vector_size(16)));
using pair_lanes = uint16_t __attribute__((vector_size(16)));
using byte_octet = uint8_t __attribute__((vector_size(8)));

}  // namespace detail

inline constexpr std::size_t hex_octet_bytes = 8;

// Writes eight bytes as sixteen upper-case hex digits at out; gives the bytes as one word (first
// byte lowest), for the caller's check byte.
inline uint64_t put_hex_octet(const uint8_t* bytes, uint8_t* out)
{
    using namespace detail;
    byte_octet octet;
    std::memcpy(&octet, bytes, sizeof octet);
    const pair_lanes wide = __builtin_convertvector(octet, pair_lanes);
    // The high digit's value in the first byte of each pair, the low digit's in the second.
    const auto values = reinterpret_cast<byte_lanes>(wide >> 4 | (wide & 0x0F) << 8);
    const auto letters = reinterpret_cast<byte_lanes>(values > 9);
    const byte_lanes digits = values + '0' + (letters & ('A' - '9' - 1));
    std::memcpy(out, &digits, sizeof digits);
    return std::bit_cast<uint64_t>(octet);
}

// Sixteen hex digits of either case read as eight bytes (first byte lowest); not_hex is non-zero
// in the lane of every character that is not a hex digit, and the bytes are then meaningless.
struct hex_octet {
    uint64_t bytes;
    detail::byte_lanes not_hex;
};

inline hex_octet read_hex_octet(const uint8_t* chars)
{
    using namespace detail;
    byte_lanes c;
    std::memcpy(&c, chars, sizeof c);
    const auto digit = reinterpret_cast<byte_lanes>((c >= '0') & (c <= '9'));
    const byte_lanes lower = c | 0x20;  // 'A'..'F' become 'a'..'f'
    const auto letter = reinterpret_cast<byte_lanes>((lower >= 'a') & (lower <= 'f'));
    const byte_lanes values = (c & 0x0F) + (letter & 9);
    const auto pairs = reinterpret_cast<pair_lanes>(values);
    const byte_octet bytes = __builtin_convertvector((pairs << 4 | pairs >> 8) & 0xFF, byte_octet);
    return {std::bit_cast<uint64_t>(bytes), ~(digit | letter)};
}

}  // namespace korvel

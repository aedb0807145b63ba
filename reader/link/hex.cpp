#include "reader/link/hex.h"

#include "korvel.h"

namespace korvel {

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int32_t hex_to_bytes(const char* text, uint8_t* bytes, uint32_t n)
{
    if (n == 0) return 0;
    // Validate everything first so a bad character leaves the output untouched. The scan stops at
    // the first non-digit, so a short text never reads past its terminator.
    for (uint64_t i = 0; i < 2ull * n; ++i)
        if (hex_digit_value(text[i]) < 0) return 0;
    for (uint32_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(hex_digit_value(text[2 * i]) * 16 + hex_digit_value(text[2 * i + 1]));
    return static_cast<int32_t>(n);
}

int32_t bytes_to_hex(const uint8_t* bytes, char* text, uint32_t n)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < n; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return static_cast<int32_t>(2 * n);
}

}  // namespace korvel

extern "C" {

KORVEL_API int32_t KORVEL_CALL a_hex(const char* hex, uint8_t* bytes, uint32_t n)
{
    return korvel::hex_to_bytes(hex, bytes, n);
}

KORVEL_API int32_t KORVEL_CALL hex_a(const uint8_t* bytes, char* hex, uint32_t n)
{
    return korvel::bytes_to_hex(bytes, hex, n);
}

}  // extern "C"

#include "reader/link/hex.h"

#include "korvel.h"
#include "reader/link/export_guard.h"

namespace korvel {

namespace {

uint8_t char_value(const char* text, uint64_t i)
{
    return hex_digit_value(static_cast<uint8_t>(text[i]));
}

}  // namespace

int32_t hex_to_bytes(const char* text, uint8_t* bytes, uint32_t n)
{
    if (n == 0) return 0;
    // Validate everything first so a bad character leaves the output untouched. The scan stops at
    // the first non-digit, so a short text never reads past its terminator.
    for (uint64_t i = 0; i < 2ull * n; ++i)
        if (char_value(text, i) == not_hex) return 0;
    for (uint32_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(char_value(text, 2ull * i) << 4 | char_value(text, 2ull * i + 1));
    return static_cast<int32_t>(n);
}

int32_t bytes_to_hex(const uint8_t* bytes, char* text, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) put_hex_pair(bytes[i], text + 2 * std::size_t{i});
    return static_cast<int32_t>(2 * n);
}

}  // namespace korvel

extern "C" {

KORVEL_API int32_t KORVEL_CALL a_hex(const char* hex, uint8_t* bytes, uint32_t n)
{
    return korvel::guarded(0, [&] { return korvel::hex_to_bytes(hex, bytes, n); });
}

KORVEL_API int32_t KORVEL_CALL hex_a(const uint8_t* bytes, char* hex, uint32_t n)
{
    return korvel::guarded(0, [&] { return korvel::bytes_to_hex(bytes, hex, n); });
}

}  // extern "C"

// AT24Cxx cards: the 24 pair for AT24C01 to AT24C16 (up to 2048 bytes) and the 64 pair for the
// AT24C64 (8192 bytes). Reads and writes go in chunks of 1000 bytes; writes are verified by
// reading the range back. The 24 pair verifies at most 2048 bytes, so longer writes are refused
// with -143.
#include <cstdint>

#include "korvel.h"
#include "command_support.h"
#include "memory_card_io.h"

namespace korvel {
namespace {

constexpr uint8_t code_check = 0x81;
constexpr int32_t chunk_size = 1000;
constexpr memory::range_command read24{0x83, {}, chunk_size};
constexpr memory::range_command write24{0x84, {}, chunk_size};
constexpr memory::range_command read64{0x85, {}, chunk_size};
constexpr memory::range_command write64{0x86, {}, chunk_size};

constexpr int32_t largest_24_write = 2048;
constexpr int32_t size_64 = 8192;

// The 24 pair's read check; the text twins of both pairs also run it before anything else, then
// their plain twin's checks, before they convert any text.
int32_t check_length(int16_t length)
{
    return length < 1 ? result::length_out_of_range : 0;
}

int32_t check_24_write(int16_t length)
{
    return length < 1 || length > largest_24_write ? result::length_out_of_range : 0;
}

int32_t check_64(int32_t handle, int16_t address, int16_t length)
{
    if (handle <= 0) return result::usb_unavailable;
    if (address < 0 || address >= size_64) return result::address_out_of_range;
    if (length < 1 || size_64 - address < length) return result::length_out_of_range;
    return result::ok;
}

// The six check functions are one operation, guarded here for all of them.
int32_t check_card(int32_t handle) noexcept
{
    return guarded(result::failed, [&] { return memory::bare_command(handle, code_check); });
}

}  // namespace
}  // namespace korvel

using namespace korvel;

extern "C" {

KORVEL_API int32_t KORVEL_CALL qx_check_24c01(int32_t handle)
{
    return check_card(handle);
}
KORVEL_API int32_t KORVEL_CALL qx_check_24c02(int32_t handle)
{
    return check_card(handle);
}
KORVEL_API int32_t KORVEL_CALL qx_check_24c04(int32_t handle)
{
    return check_card(handle);
}
KORVEL_API int32_t KORVEL_CALL qx_check_24c08(int32_t handle)
{
    return check_card(handle);
}
KORVEL_API int32_t KORVEL_CALL qx_check_24c16(int32_t handle)
{
    return check_card(handle);
}
KORVEL_API int32_t KORVEL_CALL qx_check_24c64(int32_t handle)
{
    return check_card(handle);
}

KORVEL_API int32_t KORVEL_CALL qx_read24(int32_t handle, int16_t address, int16_t length, uint8_t* data)
{
    return guarded(result::failed, [&] {
        if (const int32_t refused = check_length(length); refused != 0) return refused;
        return memory::chunked_read(handle, read24, address, length, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_write24(int32_t handle, int16_t address, int16_t length,
                                          const uint8_t* data)
{
    return guarded(result::failed, [&] {
        if (const int32_t refused = check_24_write(length); refused != 0) return refused;
        return memory::verified_write(handle, write24, read24, address, length, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_write24_hex(int32_t handle, int16_t address, int16_t length,
                                              const char* hex)
{
    return guarded(result::failed, [&] {
        if (const int32_t refused = check_24_write(length); refused != 0) return refused;
        return with_hex_input(hex, static_cast<uint32_t>(length),
                              [&](const uint8_t* data) { return qx_write24(handle, address, length, data); });
    });
}

KORVEL_API int32_t KORVEL_CALL qx_read64(int32_t handle, int16_t address, int16_t length, uint8_t* data)
{
    return guarded(result::failed, [&] {
        if (const int32_t refused = check_64(handle, address, length); refused != 0) return refused;
        return memory::chunked_read(handle, read64, address, length, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_write64(int32_t handle, int16_t address, int16_t length,
                                          const uint8_t* data)
{
    return guarded(result::failed, [&] {
        if (const int32_t refused = check_64(handle, address, length); refused != 0) return refused;
        return memory::verified_write(handle, write64, read64, address, length, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_write64_hex(int32_t handle, int16_t address, int16_t length,
                                              const char* hex)
{
    return guarded(result::failed, [&] {
        if (const int32_t refused = check_length(length); refused != 0) return refused;
        if (const int32_t refused = check_64(handle, address, length); refused != 0) return refused;
        return with_hex_input(hex, static_cast<uint32_t>(length),
                              [&](const uint8_t* data) { return qx_write64(handle, address, length, data); });
    });
}

}  // extern "C"

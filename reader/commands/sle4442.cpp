// SLE4442 cards: 256 bytes of main memory, protection for bytes 0 to 31, a 3-byte PSC with its
// error counter. Writes are verified by reading main memory back (-129 when it differs).
// Lengths the reader cannot verify are refused before anything is sent: qx_write_4442 outside
// 1..256 and the protection hex twins above 32 give -1.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "korvel.h"
#include "command_support.h"
#include "memory_card_io.h"
#include "shared_command_area.h"

namespace korvel {
namespace {

constexpr uint8_t code_check = 0xA1;
constexpr uint8_t code_read = 0xA3;
constexpr uint8_t code_write = 0xA4;
constexpr uint8_t code_read_protection = 0xA5;
constexpr uint8_t code_write_protection = 0xA6;
constexpr uint8_t code_read_security = 0xA7;
constexpr uint8_t code_change_psc = 0xA8;
constexpr uint8_t code_check_psc = 0xA9;

constexpr std::size_t psc_size = 3;
constexpr uint16_t main_memory_size = 256;
constexpr uint8_t protection_size = 32;
// The PSC never appears in the trace: neither sent (secret_command), nor in the security area's
// answer (the error counter, then the PSC).
constexpr trace_secrets security_area_read = secret_in_answer({1, psc_size});

// A write command's parameters: the address fields, then the data.
std::vector<uint8_t> with_data(std::vector<uint8_t> fields, const uint8_t* data, std::size_t length)
{
    fields.insert(fields.end(), data, data + length);
    return fields;
}

std::vector<uint8_t> main_memory_fields(uint8_t address, uint16_t length)
{
    std::vector<uint8_t> fields{address};
    put_be16(fields, length);
    return fields;
}

// Reads main memory at address back and compares it with data: 0 or -129.
int32_t main_memory_holds(int32_t handle, uint8_t address, uint16_t length, const uint8_t* data)
{
    const bool same = memory::read_back_matches(
        {data, length}, [&](uint8_t* scratch) { return qx_read_4442(handle, address, length, scratch); });
    return same ? result::ok : result::read_back_differs;
}

// The first `count` bytes of the security area: the error counter, then the PSC.
int32_t read_security(int32_t handle, uint8_t* area, std::size_t count)
{
    if (memory::command(handle, code_read_security, {}, security_area_read) != 0) return result::failed;
    return memory::take_reply(area, count);
}

}  // namespace
}  // namespace korvel

using namespace korvel;

extern "C" {

KORVEL_API int32_t KORVEL_CALL qx_check_4442(int32_t handle)
{
    return guarded(result::failed, [&] { return memory::bare_command(handle, code_check); });
}

KORVEL_API int32_t KORVEL_CALL qx_read_4442(int32_t handle, uint8_t address, uint16_t length, uint8_t* data)
{
    return guarded(result::failed, [&] {
        if (memory::command(handle, code_read, main_memory_fields(address, length)) != 0)
            return result::failed;
        return memory::take_reply(data, length);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_write_4442(int32_t handle, uint8_t address, uint16_t length,
                                             const uint8_t* data)
{
    return guarded(result::failed, [&] {
        if (length < 1 || length > main_memory_size) return result::failed;
        if (memory::command(handle, code_write,
                            with_data(main_memory_fields(address, length), data, length)) != 0)
            return result::failed;
        return main_memory_holds(handle, address, length, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_readpass_sle4442(int32_t handle, uint8_t* psc)
{
    return guarded(result::failed, [&] {
        std::array<uint8_t, 1 + psc_size> area{};
        if (read_security(handle, area.data(), area.size()) != 0) return result::failed;
        std::copy(area.begin() + 1, area.end(), psc);
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_readcount_sle4442(int32_t handle)
{
    return guarded(result::failed, [&] {
        uint8_t error_counter = 0;
        if (read_security(handle, &error_counter, 1) != 0) return result::failed;
        return memory::count_tries(error_counter);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_checkpass_sle4442(int32_t handle, const uint8_t* psc)
{
    return guarded(result::failed, [&] {
        return memory::command(handle, code_check_psc, {psc, psc_size}, secret_command);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_changepass_sle4442(int32_t handle, const uint8_t* new_psc)
{
    return guarded(result::failed, [&] {
        if (memory::command(handle, code_change_psc, {new_psc, psc_size}, secret_command) != 0)
            return result::failed;
        const bool same = memory::read_back_matches(
            {new_psc, psc_size}, [&](uint8_t* scratch) { return qx_readpass_sle4442(handle, scratch); });
        return same ? result::ok : result::failed;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_readprotection(int32_t handle, uint8_t offset, uint8_t length,
                                                 uint8_t* data)
{
    return guarded(result::failed, [&] {
        const std::array<uint8_t, 2> fields{offset, length};
        if (memory::command(handle, code_read_protection, fields) != 0) return result::failed;
        // Handed back as the reader sends it, within the length asked for.
        const auto reply = shared_reply();
        std::copy_n(reply.begin(), std::min<std::size_t>(reply.size(), length), data);
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_writeprotection(int32_t handle, uint8_t offset, uint8_t length,
                                                  const uint8_t* data)
{
    return guarded(result::failed, [&] {
        // The card locks only bytes equal to the data, so main memory must hold them afterwards.
        if (memory::command(handle, code_write_protection, with_data({offset, length}, data, length)) != 0)
            return result::failed;
        return main_memory_holds(handle, offset, length, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_writeprotection_hex(int32_t handle, uint8_t offset, uint8_t length,
                                                      const char* hex)
{
    return guarded(result::failed, [&] {
        if (length > protection_size) return result::failed;
        return with_hex_input(hex, length, [&](const uint8_t* data) {
            return qx_writeprotection(handle, offset, length, data);
        });
    });
}

KORVEL_API int32_t KORVEL_CALL qx_readprotection_hex(int32_t handle, uint8_t offset, uint8_t length,
                                                     char* hex)
{
    return guarded(result::failed, [&] {
        if (length > protection_size) return result::failed;
        std::array<uint8_t, protection_size> scratch{};
        const int32_t read = qx_readprotection(handle, offset, length, scratch.data());
        write_hex(scratch.data(), length, hex, false);
        return read;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_checkpass_4442hex(int32_t handle, const char* psc_hex)
{
    return guarded(result::failed, [&] {
        return with_hex_input(psc_hex, psc_size,
                              [&](const uint8_t* psc) { return qx_checkpass_sle4442(handle, psc); });
    });
}

KORVEL_API int32_t KORVEL_CALL qx_changepass_4442hex(int32_t handle, const char* new_psc_hex)
{
    return guarded(result::failed, [&] {
        return with_hex_input(new_psc_hex, psc_size,
                              [&](const uint8_t* psc) { return qx_changepass_sle4442(handle, psc); });
    });
}

KORVEL_API int32_t KORVEL_CALL qx_readpass_4442hex(int32_t handle, char* psc_hex)
{
    return guarded(result::failed, [&] {
        std::array<uint8_t, psc_size> scratch{};
        const int32_t read = qx_readpass_sle4442(handle, scratch.data());
        write_hex(scratch.data(), psc_size, psc_hex, false);
        return read;
    });
}

}  // extern "C"

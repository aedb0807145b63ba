// M1 contactless cards: activation at both cascade levels, keys, authentication, 16-byte blocks,
// value blocks and halt. The card's state lives in the reader; every failure gives -1.
// A hex twin whose text holds a non-hex character among those it converts sends nothing and
// gives -1. A reply longer than its documented output (a 4-byte serial number, a 16-byte block)
// gives -1 with the output untouched; a tag-type or value reply too short to decode gives -1.
// qx_read hands back a short block reply as it came; its text twin writes only a whole block, and
// qx_card only a whole serial number.
// Keys never appear in the frame trace.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "korvel.h"
#include "command_support.h"

namespace korvel {
namespace {

constexpr uint8_t code_request = 0x42;
constexpr uint8_t code_anticoll = 0x43;
constexpr uint8_t code_select = 0x44;
constexpr uint8_t code_load_key = 0x45;
constexpr uint8_t code_authentication = 0x46;
constexpr uint8_t code_halt = 0x47;
constexpr uint8_t code_read = 0x48;
constexpr uint8_t code_write = 0x49;
constexpr uint8_t code_initval = 0x4A;
constexpr uint8_t code_increment = 0x4B;
constexpr uint8_t code_decrement = 0x4C;
constexpr uint8_t code_readval = 0x4D;
constexpr uint8_t code_valuebackup = 0x4E;
constexpr uint8_t code_authentication_pass = 0x4F;

constexpr uint8_t cascade_level_1 = 0x00;
constexpr uint8_t cascade_level_2 = 0x01;
constexpr std::size_t serial_size = 4;
constexpr std::size_t tag_type_size = 2;
constexpr std::size_t key_size = 6;
constexpr std::size_t block_size = 16;
constexpr std::size_t value_size = 4;

using serial_bytes = std::array<uint8_t, serial_size>;

// The serial number's bytes as a uint32_t holds them on a little-endian host: least significant
// first, so that a number filled by qx_anticoll goes back as it came.
serial_bytes serial_of(uint32_t serial)
{
    return {static_cast<uint8_t>(serial), static_cast<uint8_t>(serial >> 8),
            static_cast<uint8_t>(serial >> 16), static_cast<uint8_t>(serial >> 24)};
}

reply select_at(int32_t handle, uint8_t level, const serial_bytes& serial)
{
    const std::array<uint8_t, 1 + serial_size> data{level, serial[0], serial[1], serial[2], serial[3]};
    return exchange(handle, code_select, data);
}

reply anticoll(int32_t handle, uint8_t parameter)
{
    const std::array<uint8_t, 1> data{parameter};
    return exchange(handle, code_anticoll, data);
}

int32_t anticoll_at(int32_t handle, uint8_t parameter, uint8_t* serial)
{
    return copy_reply_within(anticoll(handle, parameter), serial, serial_size);
}

// Mode or address, then a second byte and a 6-byte key, which the trace does not show.
int32_t send_with_key(int32_t handle, uint8_t code, uint8_t first, uint8_t second, const uint8_t* key)
{
    std::vector<uint8_t> data{first, second};
    data.insert(data.end(), key, key + key_size);
    return exchange_folded(handle, code, data, secret_in_command({2, key_size}));
}

reply read_block(int32_t handle, uint8_t address)
{
    const std::array<uint8_t, 1> parameters{address};
    return exchange(handle, code_read, parameters);
}

int32_t send_value(int32_t handle, uint8_t code, uint8_t address, uint32_t value)
{
    std::vector<uint8_t> data{address};
    put_be32(data, value);
    return exchange_folded(handle, code, data);
}

}  // namespace
}  // namespace korvel

using namespace korvel;

extern "C" {

KORVEL_API int32_t KORVEL_CALL qx_request(int32_t handle, uint8_t mode, uint8_t* tag_type)
{
    return guarded(result::failed, [&] {
        const std::array<uint8_t, 1> data{mode};
        const reply r = exchange(handle, code_request, data);
        if (!r.ok() || r.data.size() < tag_type_size) return result::failed;
        std::copy_n(r.data.begin(), tag_type_size, tag_type);
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_anticoll(int32_t handle, uint8_t param, uint8_t* serial)
{
    return guarded(result::failed, [&] { return anticoll_at(handle, param, serial); });
}

KORVEL_API int32_t KORVEL_CALL qx_anticoll2(int32_t handle, uint8_t param, uint8_t* serial)
{
    return guarded(result::failed,
                   [&] { return anticoll_at(handle, static_cast<uint8_t>(param + 1), serial); });
}

KORVEL_API int32_t KORVEL_CALL qx_select(int32_t handle, uint32_t serial, uint8_t* answer)
{
    return guarded(result::failed,
                   [&] { return copy_reply(select_at(handle, cascade_level_1, serial_of(serial)), answer); });
}

KORVEL_API int32_t KORVEL_CALL qx_select2(int32_t handle, uint32_t serial, uint8_t* answer)
{
    return guarded(result::failed,
                   [&] { return copy_reply(select_at(handle, cascade_level_2, serial_of(serial)), answer); });
}

KORVEL_API int32_t KORVEL_CALL qx_card(int32_t handle, uint8_t mode, uint8_t* serial)
{
    return guarded(result::failed, [&] {
        std::array<uint8_t, tag_type_size> tag_type{};
        serial_bytes found{};
        if (qx_request(handle, mode, tag_type.data()) != 0) return result::failed;
        // The serial number goes to the select and to the caller whole: a shorter answer has none.
        const reply r = anticoll(handle, 0);
        if (!r.ok() || r.data.size() != serial_size) return result::failed;
        std::copy(r.data.begin(), r.data.end(), found.begin());
        if (!select_at(handle, cascade_level_1, found).ok()) return result::failed;
        std::copy(found.begin(), found.end(), serial);
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_load_key(int32_t handle, uint8_t mode, uint8_t sector, const uint8_t* key)
{
    return guarded(result::failed, [&] { return send_with_key(handle, code_load_key, mode, sector, key); });
}

KORVEL_API int32_t KORVEL_CALL qx_load_key_hex(int32_t handle, uint8_t mode, uint8_t sector,
                                               const char* key_hex)
{
    return guarded(result::failed, [&] {
        return with_hex_input(key_hex, key_size,
                              [&](const uint8_t* key) { return qx_load_key(handle, mode, sector, key); });
    });
}

KORVEL_API int32_t KORVEL_CALL qx_authentication(int32_t handle, uint8_t mode, uint8_t sector)
{
    return guarded(result::failed, [&] {
        const std::array<uint8_t, 2> data{mode, sector};
        return exchange_folded(handle, code_authentication, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_authentication_pass(int32_t handle, uint8_t mode, uint8_t address,
                                                      const uint8_t* key)
{
    return guarded(result::failed,
                   [&] { return send_with_key(handle, code_authentication_pass, mode, address, key); });
}

KORVEL_API int32_t KORVEL_CALL qx_halt(int32_t handle)
{
    return guarded(result::failed, [&] { return exchange_folded(handle, code_halt); });
}

KORVEL_API int32_t KORVEL_CALL qx_read(int32_t handle, uint8_t address, uint8_t* data)
{
    return guarded(result::failed,
                   [&] { return copy_reply_within(read_block(handle, address), data, block_size); });
}

KORVEL_API int32_t KORVEL_CALL qx_read_hex(int32_t handle, uint8_t address, char* hex)
{
    return guarded(result::failed, [&] {
        // The text is always a whole block: a reply of any other length is no block to show.
        const reply r = read_block(handle, address);
        if (!r.ok() || r.data.size() != block_size) return result::failed;
        write_hex(r.data.data(), block_size, hex);
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_write(int32_t handle, uint8_t address, const uint8_t* data)
{
    return guarded(result::failed, [&] {
        std::vector<uint8_t> parameters{address};
        parameters.insert(parameters.end(), data, data + block_size);
        return exchange_folded(handle, code_write, parameters);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_write_hex(int32_t handle, uint8_t address, const char* hex)
{
    return guarded(result::failed, [&] {
        return with_hex_input(hex, block_size,
                              [&](const uint8_t* block) { return qx_write(handle, address, block); });
    });
}

KORVEL_API int32_t KORVEL_CALL qx_initval(int32_t handle, uint8_t address, uint32_t value)
{
    return guarded(result::failed, [&] { return send_value(handle, code_initval, address, value); });
}

KORVEL_API int32_t KORVEL_CALL qx_increment(int32_t handle, uint8_t address, uint32_t amount)
{
    return guarded(result::failed, [&] { return send_value(handle, code_increment, address, amount); });
}

KORVEL_API int32_t KORVEL_CALL qx_decrement(int32_t handle, uint8_t address, uint32_t amount)
{
    return guarded(result::failed, [&] { return send_value(handle, code_decrement, address, amount); });
}

KORVEL_API int32_t KORVEL_CALL qx_readval(int32_t handle, uint8_t address, uint32_t* value)
{
    return guarded(result::failed, [&] {
        const std::array<uint8_t, 1> data{address};
        const reply r = exchange(handle, code_readval, data);
        if (!r.ok() || r.data.size() < value_size) return result::failed;
        *value = get_be32(r.data.data());
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_valuebackup(int32_t handle, uint8_t value_address, uint8_t backup_address)
{
    return guarded(result::failed, [&] {
        const std::array<uint8_t, 2> data{value_address, backup_address};
        return exchange_folded(handle, code_valuebackup, data);
    });
}

}  // extern "C"

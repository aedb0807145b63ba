// Reader control: beeper, LEDs, reset, card mode, serial speed code, EEPROM, clock, the 0x58
// pass-through and the raw qx_setID write.
// Counts the reader cannot take are refused with -1 and nothing sent: qx_swr_eeprom and its twin
// above 4088 bytes, qx_setID above 25 hex characters (12 bytes). A hex twin whose text holds a
// non-hex character among those it converts sends nothing and gives -1. An EEPROM read answered
// with more bytes than asked for gives -1 and leaves the caller's buffer untouched.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "korvel.h"
#include "command_support.h"
#include "shared_command_area.h"

namespace korvel {
namespace {

constexpr uint8_t code_set_baudrate = 0x10;
constexpr uint8_t code_led = 0x11;
constexpr uint8_t code_beep = 0x21;
constexpr uint8_t code_set_time = 0x24;
constexpr uint8_t code_get_time = 0x25;
constexpr uint8_t code_eeprom_read = 0x29;
constexpr uint8_t code_eeprom_write = 0x2A;
constexpr uint8_t code_reset = 0x40;
constexpr uint8_t code_card_mode = 0x41;
constexpr uint8_t code_rf_sim = 0x58;

// With the 4 bytes of offset and 4 of length in front, the largest write makes 4096 parameter
// bytes.
constexpr uint32_t max_eeprom_write = 4088;
constexpr uint32_t max_id_characters = 25;
constexpr uint32_t id_converted_bytes = 11;
// Six clock values of two digits each.
constexpr std::size_t clock_digits = 12;

// A rate outside the list, such as 115200, maps to 0, and qx_set_baudrate sends that code like the
// others instead of refusing the call.
uint8_t speed_code(uint32_t baud)
{
    switch (baud) {
        case 57600:
            return 1;
        case 38400:
            return 2;
        case 19200:
            return 3;
        case 14400:
            return 4;
        case 9600:
            return 5;
        case 4800:
            return 6;
        case 2400:
            return 7;
        default:
            return 0;
    }
}

// Shared by the binary and the hex read. Offset and length go out as 4 bytes each, high byte
// first: offset 16 and length 32 become 00 00 00 10 00 00 00 20.
reply eeprom_read(int32_t handle, uint32_t offset, uint32_t length)
{
    std::vector<uint8_t> data;
    put_be32(data, offset);
    put_be32(data, length);
    reply r = exchange(handle, code_eeprom_read, data);
    // Both callers size their output by length, so a longer answer is turned into a failure here,
    // before anything is copied. A shorter one stays a success and is left to the caller.
    if (r.ok() && r.data.size() > length) r.result = -1;
    return r;
}

// A value with its limits, both of which are allowed values.
struct clock_value {
    uint16_t value;
    uint16_t low;
    uint16_t high;
};

// The six values as digit pairs, tens first; empty when one is out of its range.
std::vector<uint8_t> clock_digit_bytes(std::span<const clock_value> values)
{
    std::vector<uint8_t> digits;
    for (const auto& v : values) {
        // One bad value discards the digits gathered so far. The caller can take an empty result
        // as the sign of a refusal because valid input always yields digits.
        if (v.value < v.low || v.value > v.high) return {};
        // 59 becomes the bytes 5 and 9, plain numbers and not ASCII. The upper limits stay below
        // 100, which keeps the tens to a single digit.
        digits.push_back(static_cast<uint8_t>(v.value / 10));
        digits.push_back(static_cast<uint8_t>(v.value % 10));
    }
    return digits;
}

}  // namespace
}  // namespace korvel

using namespace korvel;

extern "C" {

// The duration is passed on without a range check, high byte first: 300 goes out as 01 2C.
KORVEL_API int32_t KORVEL_CALL qx_beep(int32_t handle, uint16_t duration)
{
    return guarded(result::failed, [&] {
        std::vector<uint8_t> data;
        put_be16(data, duration);
        return exchange_folded(handle, code_beep, data);
    });
}

// Both bytes reach the reader unchanged, value1 first.
KORVEL_API int32_t KORVEL_CALL qx_ctlled(int32_t handle, uint8_t value1, uint8_t value2)
{
    return guarded(result::failed, [&] {
        const std::array<uint8_t, 2> data{value1, value2};
        return exchange_folded(handle, code_led, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_reset(int32_t handle)
{
    return guarded(result::failed, [&] { return exchange_folded(handle, code_reset); });
}

KORVEL_API int32_t KORVEL_CALL qx_config_card(int32_t handle, uint8_t card_mode)
{
    return guarded(result::failed, [&] {
        const std::array<uint8_t, 1> data{card_mode};
        return exchange_folded(handle, code_card_mode, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_set_baudrate(int32_t handle, uint32_t baud)
{
    return guarded(result::failed, [&] {
        const std::array<uint8_t, 1> data{speed_code(baud)};
        return exchange_folded(handle, code_set_baudrate, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_srd_eeprom(int32_t handle, uint32_t offset, uint32_t length, uint8_t* data)
{
    return guarded(result::failed, [&] { return copy_reply(eeprom_read(handle, offset, length), data); });
}

// hex needs room for two characters per byte asked for plus the terminator: 9 characters for a
// length of 4.
KORVEL_API int32_t KORVEL_CALL qx_srd_eepromhex(int32_t handle, uint32_t offset, uint32_t length, char* hex)
{
    return guarded(result::failed, [&] {
        const reply r = eeprom_read(handle, offset, length);
        if (!r.ok()) return result::failed;
        // Bytes a short answer did not supply are written as "00".
        const auto got = static_cast<uint32_t>(r.data.size());
        write_hex(r.data.data(), got, hex, false);
        // got cannot exceed length, since eeprom_read fails on a longer answer, so the unsigned
        // subtraction does not wrap. With length 4 and 3 bytes received, "00" lands at characters
        // 6 and 7 and the terminator at 8.
        write_zero_hex(hex + 2 * std::size_t{got}, length - got);
        hex[2 * std::size_t{length}] = '\0';
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_swr_eeprom(int32_t handle, uint32_t offset, uint32_t length,
                                             const uint8_t* data)
{
    return guarded(result::failed, [&] {
        // Tested before data is touched, so a refused length never reads the caller's buffer. A
        // length of 0 passes and sends just the offset and length.
        if (length > max_eeprom_write) return result::failed;
        std::vector<uint8_t> parameters;
        put_be32(parameters, offset);
        put_be32(parameters, length);
        parameters.insert(parameters.end(), data, data + length);
        return exchange_folded(handle, code_eeprom_write, parameters);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_swr_eepromhex(int32_t handle, uint32_t offset, uint32_t length,
                                                const char* hex)
{
    return guarded(result::failed, [&] {
        // qx_swr_eeprom repeats this test, but doing it here as well refuses an oversized length
        // before any text is converted.
        if (length > max_eeprom_write) return result::failed;
        return with_hex_input(
            hex, length, [&](const uint8_t* bytes) { return qx_swr_eeprom(handle, offset, length, bytes); });
    });
}

KORVEL_API int32_t KORVEL_CALL qx_setreadertime(int32_t handle, uint16_t year, uint16_t month, uint16_t day,
                                                uint16_t hour, uint16_t minute, uint16_t second)
{
    return guarded(result::failed, [&] {
        const clock_value values[] = {{year, 0, 99}, {month, 1, 12},  {day, 1, 31},
                                      {hour, 0, 23}, {minute, 0, 59}, {second, 0, 59}};
        const auto digits = clock_digit_bytes(values);
        if (digits.empty()) return result::clock_out_of_range;
        return exchange_folded(handle, code_set_time, digits);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_getreadertime(int32_t handle, uint16_t* year, uint16_t* month,
                                                uint16_t* day, uint16_t* hour, uint16_t* minute,
                                                uint16_t* second)
{
    return guarded(result::failed, [&] {
        const reply r = exchange(handle, code_get_time);
        // The loop below reads up to index 11, so fewer than 12 bytes must fail here, before any
        // output is written. Bytes past the twelfth are ignored.
        if (!r.ok() || r.data.size() < clock_digits) return result::failed;
        uint16_t* const outputs[] = {year, month, day, hour, minute, second};
        // The reverse of clock_digit_bytes, in the same order of fields: for i = 1 the bytes 1 and
        // 2 at positions 2 and 3 give month 12. The values are not checked against the ranges used
        // for setting, and each of the six pointers is written.
        for (std::size_t i = 0; i < std::size(outputs); ++i)
            *outputs[i] = static_cast<uint16_t>(10 * r.data[2 * i] + r.data[2 * i + 1]);
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_rf_sim(int32_t handle, uint8_t length, const uint8_t* data,
                                         uint8_t* answer_length, uint8_t* answer)
{
    return guarded(result::failed, [&] {
        // A null data pointer sends the command without parameters, whatever length says.
        if (shared_command(handle, code_rf_sim, {data, data ? length : 0u}) < 0) return result::failed;
        // This is a view into the shared area, so it has to be copied out before another shared
        // command overwrites it.
        const auto reply_bytes = shared_reply();
        std::copy(reply_bytes.begin(), reply_bytes.end(), answer);
        *answer_length = static_cast<uint8_t>(reply_bytes.size());
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_setID(int32_t handle, const char* hex, uint32_t length)
{
    return guarded(result::failed, [&] {
        if (length > max_id_characters) return result::failed;
        // The first 22 characters are converted whatever the length; when they do not convert, the
        // bytes stay zero and zeros are sent.
        std::array<uint8_t, (max_id_characters + 1) / 2> bytes{};
        if (hex) hex_to_bytes(hex, bytes.data(), id_converted_bytes);
        // length counts hex characters, so an odd last one is dropped: 25 sends 12 bytes, as 24
        // does. The bytes go straight to the port instead of through exchange with a command code.
        return port_write_raw(handle, bytes.data(), length / 2);
    });
}

}  // extern "C"

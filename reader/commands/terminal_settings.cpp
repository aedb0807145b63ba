// Terminal settings kept by the reader: reader number, status date, link times, date and time,
// and an address pair. One exchange each; values travel as raw bytes and are turned into hex or
// decimal text here. A getter whose answer is shorter than the layout it reads gives -1 and writes
// nothing, so no byte the reader did not send reaches the caller.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "korvel.h"
#include "command_support.h"
#include "terminal_settings_counted_runs.h"

namespace korvel {
namespace {

constexpr uint8_t code_set_reader_number = 0xF0;
constexpr uint8_t code_get_reader_number = 0xF1;
constexpr uint8_t code_set_status_date = 0xF2;
constexpr uint8_t code_get_status_date = 0xF3;
constexpr uint8_t code_set_link_times = 0xF4;
constexpr uint8_t code_get_link_times = 0xF5;
constexpr uint8_t code_set_date_times = 0xF6;
constexpr uint8_t code_get_date_times = 0xF7;
constexpr uint8_t code_set_address = 0xF8;
constexpr uint8_t code_get_address = 0xF9;

constexpr uint32_t reader_number_bytes = 2;
constexpr uint32_t date_time_bytes = 7;

// The answer of a getter when it holds at least `needed` bytes.
std::optional<reply> answer_of(int32_t handle, uint8_t code, std::size_t needed)
{
    reply r = exchange(handle, code);
    if (!r.ok() || r.data.size() < needed) return std::nullopt;
    return r;
}

void write_decimal(char* text, uint8_t value)
{
    std::snprintf(text, 4, "%d", value);
}

// Accepted values of a status-date kind; kinds without a range take any value. The kind is judged
// by the byte the reader receives, so a kind of 256 cannot carry an hour of 24 past the check.
bool status_value_fits(uint8_t kind, int32_t value)
{
    switch (kind) {
        case 0:
            return value >= 1 && value <= 23;
        case 1:
            return value >= 1 && value <= 59;
        case 2:
            return value >= 1 && value <= 30;
        default:
            return true;
    }
}

// One text of the address pair: its length as one byte (modulo 256) and that many characters.
void append_counted(std::vector<uint8_t>& out, const char* text)
{
    const auto length = static_cast<uint8_t>(std::strlen(text));
    out.push_back(length);
    out.insert(out.end(), text, text + length);
}

}  // namespace
}  // namespace korvel

using namespace korvel;

extern "C" {

KORVEL_API int32_t KORVEL_CALL qx_tn_setReaderNum(int32_t handle, const char* number_hex)
{
    return guarded(result::failed, [&] {
        return with_hex_input(number_hex, reader_number_bytes, [&](const uint8_t* bytes) {
            return exchange_folded(handle, code_set_reader_number, {bytes, reader_number_bytes});
        });
    });
}

KORVEL_API int32_t KORVEL_CALL qx_tn_getReaderNum(int32_t handle, char* number_hex)
{
    return guarded(result::failed, [&] {
        const auto r = answer_of(handle, code_get_reader_number, reader_number_bytes);
        if (!r) return result::failed;
        write_hex(r->data.data(), reader_number_bytes, number_hex);
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_tn_setStatusDate(int32_t handle, int32_t kind, int32_t value)
{
    return guarded(result::failed, [&] {
        if (!status_value_fits(static_cast<uint8_t>(kind), value)) return result::value_out_of_range;
        const std::array<uint8_t, 2> data{static_cast<uint8_t>(kind), static_cast<uint8_t>(value)};
        return exchange_folded(handle, code_set_status_date, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_tn_getStatusDate(int32_t handle, char* kind_text, char* value_text)
{
    return guarded(result::failed, [&] {
        const auto r = answer_of(handle, code_get_status_date, 2);
        if (!r) return result::failed;
        write_decimal(kind_text, r->data[0]);
        write_decimal(value_text, r->data[1]);
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_tn_setLinkTimes(int32_t handle, uint32_t count)
{
    return guarded(result::failed, [&] {
        const std::array<uint8_t, 1> data{static_cast<uint8_t>(count)};
        return exchange_folded(handle, code_set_link_times, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_tn_getLinkTimes(int32_t handle, char* count_text)
{
    return guarded(result::failed, [&] {
        const auto r = answer_of(handle, code_get_link_times, 1);
        if (!r) return result::failed;
        write_decimal(count_text, r->data[0]);
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_tn_setDateTimes(int32_t handle, const char* datetime_hex)
{
    return guarded(result::failed, [&] {
        return with_hex_input(datetime_hex, date_time_bytes, [&](const uint8_t* bytes) {
            return exchange_folded(handle, code_set_date_times, {bytes, date_time_bytes});
        });
    });
}

KORVEL_API int32_t KORVEL_CALL qx_tn_getDateTimes(int32_t handle, char* datetime_hex)
{
    return guarded(result::failed, [&] {
        const auto r = answer_of(handle, code_get_date_times, date_time_bytes);
        if (!r) return result::failed;
        write_hex(r->data.data(), date_time_bytes, datetime_hex);
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_tn_setIP(int32_t handle, const char* first_text, const char* second_text)
{
    return guarded(result::failed, [&] {
        if (!first_text || !second_text) return result::failed;
        std::vector<uint8_t> data;
        append_counted(data, first_text);
        append_counted(data, second_text);
        return exchange_folded(handle, code_set_address, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_tn_getIP(int32_t handle, char* first_length_text, char* first_text,
                                           char* second_length_text, char* second_text)
{
    return guarded(result::failed, [&] {
        const auto r = answer_of(handle, code_get_address, 0);
        if (!r) return result::failed;
        const auto texts = split_counted_runs<2>(r->data);
        if (!texts) return result::failed;
        char* const length_out[2] = {first_length_text, second_length_text};
        char* const text_out[2] = {first_text, second_text};
        for (std::size_t i = 0; i < 2; ++i) {
            const std::span<const uint8_t> text = (*texts)[i];
            write_decimal(length_out[i], static_cast<uint8_t>(text.size()));
            std::memcpy(text_out[i], text.data(), text.size());
        }
        return result::ok;
    });
}

}  // extern "C"

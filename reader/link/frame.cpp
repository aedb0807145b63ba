#include "reader/link/frame.h"

#include <algorithm>

#include "reader/link/hex.h"

namespace korvel {

namespace {

std::optional<uint8_t> decode_pair(const uint8_t* chars)
{
    const int hi = hex_digit_value(static_cast<char>(chars[0]));
    const int lo = hex_digit_value(static_cast<char>(chars[1]));
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<uint8_t>(hi * 16 + lo);
}

void put_byte_hex(std::vector<uint8_t>& out, uint8_t byte)
{
    char pair[2];
    bytes_to_hex(&byte, pair, 1);
    out.push_back(static_cast<uint8_t>(pair[0]));
    out.push_back(static_cast<uint8_t>(pair[1]));
}

}  // namespace

std::optional<std::vector<uint8_t>> build_command_frame(uint8_t code, std::span<const uint8_t> data)
{
    if (data.size() > max_command_data) return std::nullopt;
    const auto following = static_cast<uint16_t>(2 * data.size() + 4);
    std::vector<uint8_t> frame;
    frame.reserve(frame_min_size + 2 * data.size());
    frame.insert(frame.end(), std::begin(frame_lead_in), std::end(frame_lead_in));
    put_byte_hex(frame, static_cast<uint8_t>(following >> 8));
    put_byte_hex(frame, static_cast<uint8_t>(following & 0xFF));
    put_byte_hex(frame, code);
    uint8_t check = code;
    for (uint8_t b : data) {
        put_byte_hex(frame, b);
        check ^= b;
    }
    put_byte_hex(frame, check);
    return frame;
}

bool has_lead_in(std::span<const uint8_t> header)
{
    return header.size() >= 3 && std::equal(std::begin(frame_lead_in), std::end(frame_lead_in), header.begin());
}

std::optional<uint16_t> decode_length_field(std::span<const uint8_t> header)
{
    if (header.size() < frame_header_size) return std::nullopt;
    const auto hi = decode_pair(&header[3]);
    const auto lo = decode_pair(&header[5]);
    if (!hi || !lo) return std::nullopt;
    return static_cast<uint16_t>(*hi << 8 | *lo);
}

bool command_frame_acceptable(std::span<const uint8_t> frame)
{
    if (frame.size() < frame_min_size || !has_lead_in(frame)) return false;
    const auto following = decode_length_field(frame);
    return following && *following == frame.size() - frame_header_size;
}

bool answer_length_acceptable(uint32_t following, uint32_t run)
{
    return following % 2 == 0 && following >= 4 && run > 0 &&
           round_up(frame_header_size + following, run) <= answer_capacity;
}

bool answer_check_ok(std::span<const uint8_t> frame)
{
    if (frame.size() < frame_min_size || (frame.size() - frame_header_size) % 2 != 0) return false;
    uint8_t x = 0;
    for (std::size_t i = frame_header_size; i < frame.size(); i += 2) {
        const auto b = decode_pair(&frame[i]);
        if (!b) return false;
        x ^= *b;
    }
    return x == 0;
}

std::optional<decoded_answer> decode_answer(std::span<const uint8_t> frame)
{
    if (frame.size() < frame_min_size || (frame.size() - frame_min_size) % 2 != 0) return std::nullopt;
    const auto status = decode_pair(&frame[frame_header_size]);
    if (!status) return std::nullopt;
    decoded_answer answer{*status, {}};
    const std::size_t count = (frame.size() - frame_min_size) / 2;
    answer.data.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto b = decode_pair(&frame[frame_header_size + 2 + 2 * i]);
        if (!b) return std::nullopt;
        answer.data[i] = *b;
    }
    return answer;
}

}  // namespace korvel

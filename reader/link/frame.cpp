/*
 * Turns a command into the reader's line of hex characters and takes an answer apart again. For an
 * answer, answer_extent_of judges the header as soon as enough of it is there and tells the
 * transport how many characters to expect; decode_answer then works on the whole frame. Both
 * directions handle data eight bytes at a time and finish the remainder pair by pair, folding the
 * word-wide XOR into the one-byte check in between. The functions share no state and report bad
 * input through their return values.
 */
#include "reader/link/frame.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "hex_octets.h"
#include "reader/link/hex.h"

namespace korvel {

namespace {

// Bits 4 to 7 are set in the combined value of any pair with a character that is not hex.
constexpr uint8_t not_hex_bits = 0xF0;

// Both digits are tested together through the OR of their values. '3' and 'A' give 3 and 10, hence
// 0x3A.
std::optional<uint8_t> decode_pair(const uint8_t* chars)
{
    const uint8_t hi = hex_digit_value(chars[0]);
    const uint8_t lo = hex_digit_value(chars[1]);
    if ((hi | lo) & not_hex_bits) return std::nullopt;
    return static_cast<uint8_t>(hi << 4 | lo);
}

// The XOR of a word's eight bytes.
uint8_t fold_bytes(uint64_t word)
{
    // Each step folds the upper half onto the lower: eight bytes to four, to two, and to one in
    // the return.
    word ^= word >> 32;
    word ^= word >> 16;
    return static_cast<uint8_t>(word ^ word >> 8);
}

}  // namespace

std::optional<std::vector<uint8_t>> build_command_frame(uint8_t code, std::span<const uint8_t> data)
{
    if (data.size() > max_command_data) return std::nullopt;
    // Counts the characters after the length field: two for the code, 2n for the data, two for the
    // check byte. Three data bytes give 10, written "000A". The size test above keeps this from
    // wrapping: 32766 bytes would give 65536, which is 0 in sixteen bits.
    const auto following = static_cast<uint16_t>(2 * data.size() + 4);
    std::vector<uint8_t> frame(frame_min_size + 2 * data.size());
    uint8_t* out = frame.data();
    std::memcpy(out, frame_lead_in, sizeof frame_lead_in);
    put_hex_pair(static_cast<uint8_t>(following >> 8), out + 3);
    put_hex_pair(static_cast<uint8_t>(following), out + 5);
    put_hex_pair(code, out + 7);
    out += 9;
    uint64_t octets_check = 0;
    std::size_t i = 0;
    for (; i + hex_octet_bytes <= data.size(); i += hex_octet_bytes, out += 2 * hex_octet_bytes)
        octets_check ^= put_hex_octet(&data[i], out);
    // The code belongs to the check as well. Command 0xE7 without data becomes "Q&X0004E7E7".
    uint8_t check = code ^ fold_bytes(octets_check);
    for (; i < data.size(); ++i, out += 2) {
        put_hex_pair(data[i], out);
        check ^= data[i];
    }
    put_hex_pair(check, out);
    return frame;
}

bool has_lead_in(std::span<const uint8_t> header)
{
    return header.size() >= 3 &&
           std::equal(std::begin(frame_lead_in), std::end(frame_lead_in), header.begin());
}

std::optional<uint16_t> decode_length_field(std::span<const uint8_t> header)
{
    // The second pair ends at index 6, so all seven header characters must be there.
    if (header.size() < frame_header_size) return std::nullopt;
    const auto hi = decode_pair(&header[3]);
    const auto lo = decode_pair(&header[5]);
    if (!hi || !lo) return std::nullopt;
    return static_cast<uint16_t>(*hi << 8 | *lo);
}

bool answer_length_acceptable(uint32_t following, uint32_t run)
{
    // The 4 covers status and check byte. `run > 0` must come before round_up, which divides by
    // it. With runs of 64, a field of 4088 makes 4095 characters, padded to 4096, and passes; 4090
    // makes 4097, padded to 4160, and is refused.
    return following % 2 == 0 && following >= 4 && run > 0 &&
           round_up(frame_header_size + following, run) <= answer_capacity;
}

answer_extent answer_extent_of(std::span<const uint8_t> received, uint32_t run)
{
    // Too few characters to judge give the default extent, here and after the lead-in test. A
    // wrong lead-in is reported from three characters on, without waiting for the length field.
    if (received.size() < sizeof frame_lead_in) return {};
    if (!has_lead_in(received)) return {answer_header::no_lead_in};
    if (received.size() < frame_header_size) return {};
    const auto following = decode_length_field(received);
    if (!following || !answer_length_acceptable(*following, run)) return {answer_header::bad_length};
    return {answer_header::complete, static_cast<uint32_t>(frame_header_size + *following)};
}

// `data` needs room for every data byte the frame's length implies. Once the length test has
// passed it is written even when a fault is then found, so callers must look at `fault` before
// using it.
decoded_answer decode_answer(std::span<const uint8_t> frame, uint8_t* data)
{
    decoded_answer answer;
    if (frame.size() < frame_min_size || (frame.size() - frame_header_size) % 2 != 0) {
        answer.fault = answer_fault::bad_length;
        return answer;
    }
    // Status, data and check byte: the XOR of all of them is 0 in a good answer, and any character
    // that is not hex leaves its mark in the high bits of `invalid` (one pair at a time) or in
    // `invalid_lanes` (eight data bytes at a time).
    const uint8_t* pair = frame.data() + frame_header_size;
    const std::size_t count = (frame.size() - frame_min_size) / 2;
    uint8_t invalid = 0;
    auto next = [&] {
        const uint8_t hi = hex_digit_value(pair[0]);
        const uint8_t lo = hex_digit_value(pair[1]);
        pair += 2;
        invalid |= hi | lo;
        return static_cast<uint8_t>(hi << 4 | lo);
    };
    answer.status = next();
    detail::byte_lanes invalid_lanes{};
    uint64_t octets_check = 0;
    std::size_t i = 0;
    for (; i + hex_octet_bytes <= count; i += hex_octet_bytes, pair += 2 * hex_octet_bytes) {
        const hex_octet octet = read_hex_octet(pair);
        std::memcpy(data + i, &octet.bytes, sizeof octet.bytes);
        octets_check ^= octet.bytes;
        invalid_lanes |= octet.not_hex;
    }
    uint8_t x = answer.status ^ fold_bytes(octets_check);
    for (; i < count; ++i) {
        const uint8_t b = next();
        data[i] = b;
        x ^= b;
    }
    // The check byte equals the XOR of what came before it, so including it brings a good frame to
    // 0.
    x ^= next();
    answer.count = static_cast<uint32_t>(count);
    const auto invalid_halves = std::bit_cast<std::array<uint64_t, 2>>(invalid_lanes);
    // Bad characters are judged first, because they usually upset the XOR too and would otherwise
    // be reported as a wrong check byte.
    if ((invalid & not_hex_bits) || (invalid_halves[0] | invalid_halves[1]))
        answer.fault = answer_fault::bad_hex;
    else if (x != 0)
        answer.fault = answer_fault::bad_check;
    return answer;
}

}  // namespace korvel

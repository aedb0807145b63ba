// The reader's ASCII frame: "Q&X", a four-digit hex length field, the code (or status) byte, the
// data bytes and a check byte (XOR of code and data), every byte as two hex digits.
// Building and validating frames are pure functions over bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvel {

inline constexpr char frame_lead_in[3] = {'Q', '&', 'X'};
inline constexpr std::size_t frame_header_size = 7;    // lead-in and length field
inline constexpr std::size_t frame_min_size = 11;      // header, code and check byte
inline constexpr std::size_t answer_capacity = 4096;   // answer buffer, transport padding included
inline constexpr uint32_t max_command_data = 32765;    // keeps 2n + 4 within the 16-bit length field
inline constexpr std::size_t max_answer_data = (answer_capacity - frame_min_size) / 2;

// Builds a command frame; empty when the data do not fit the length field.
std::optional<std::vector<uint8_t>> build_command_frame(uint8_t code, std::span<const uint8_t> data);

// Decodes the length field of a frame header (characters 3 to 6); empty when it is not hex.
std::optional<uint16_t> decode_length_field(std::span<const uint8_t> header);

// True when the header starts with the lead-in.
bool has_lead_in(std::span<const uint8_t> header);

// A command frame a transport may send: at least 11 characters, the lead-in, and a length field
// equal to the characters that follow it.
bool command_frame_acceptable(std::span<const uint8_t> frame);

// A length field an answer may carry: even, at least 4, and the whole answer (with the
// transport's padding to whole runs of `run` bytes) within the answer buffer.
bool answer_length_acceptable(uint32_t following, uint32_t run = 1);

// The check over the characters after the header: every pair decodes and the XOR of all the
// bytes (status, data, check) is 0.
bool answer_check_ok(std::span<const uint8_t> frame);

struct decoded_answer {
    uint8_t status = 0;
    std::vector<uint8_t> data;
};

// Decodes the status and data of a validated answer frame; empty when a pair is not hex.
std::optional<decoded_answer> decode_answer(std::span<const uint8_t> frame);

// Smallest multiple of run that is not below n.
constexpr std::size_t round_up(std::size_t n, std::size_t run) { return (n + run - 1) / run * run; }

}  // namespace korvel

// The reader's ASCII frame: "Q&X", a four-digit hex length field, the code (or status) byte, the
// data bytes and a check byte (XOR of code and data), every byte as two hex digits.
// Building and validating frames are pure functions over bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "reader/link/limits.h"

namespace korvel {

inline constexpr char frame_lead_in[3] = {'Q', '&', 'X'};

// Builds a command frame; empty when the data do not fit the length field.
std::optional<std::vector<uint8_t>> build_command_frame(uint8_t code, std::span<const uint8_t> data);

// Decodes the length field of a frame header (characters 3 to 6); empty when it is not hex.
std::optional<uint16_t> decode_length_field(std::span<const uint8_t> header);

// True when the header starts with the lead-in.
bool has_lead_in(std::span<const uint8_t> header);

// A length field an answer may carry: even, at least 4, and the whole answer (with the
// transport's padding to whole runs of `run` bytes) within the answer buffer.
bool answer_length_acceptable(uint32_t following, uint32_t run = 1);

// How far an answer frame reaches, as far as its first characters tell: the lead-in is judged
// from 3 characters, the length field from the whole header.
enum class answer_header {
    incomplete,  // fewer characters than the next judgement needs
    no_lead_in,
    bad_length,  // the length field is not hex or not one answer_length_acceptable allows
    complete,    // total: the header and the characters its length field announces
};
struct answer_extent {
    answer_header header = answer_header::incomplete;
    uint32_t total = 0;
};

// The extent of the answer frame whose first characters are `received`, for a transport that
// pads answers to whole runs of `run` bytes.
answer_extent answer_extent_of(std::span<const uint8_t> received, uint32_t run = 1);

enum class answer_fault {
    none,
    bad_length,  // fewer than 11 characters, or an odd count after the header
    bad_hex,     // a character after the header is not a hex digit
    bad_check,   // the XOR of status, data and check byte is not 0
};

struct decoded_answer {
    answer_fault fault = answer_fault::none;
    uint8_t status = 0;
    uint32_t count = 0;  // data bytes
};

// Checks and decodes a whole answer frame in one pass: the status into the result, the data
// bytes into data, which must hold (frame.size() - 11) / 2 bytes; they are written whatever the
// outcome, so data is the caller's scratch.
decoded_answer decode_answer(std::span<const uint8_t> frame, uint8_t* data);

// Smallest multiple of run that is not below n.
constexpr std::size_t round_up(std::size_t n, std::size_t run)
{
    return (n + run - 1) / run * run;
}

}  // namespace korvel

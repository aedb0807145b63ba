// The sizes the frame imposes on a command and on an answer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

// The answer buffer of an exchange, the padding of whole USB reports included.
inline constexpr std::size_t answer_capacity = 4096;
inline constexpr std::size_t frame_header_size = 7;  // lead-in and length field
inline constexpr std::size_t frame_min_size = 11;    // header, code (or status) and check byte
// The 16-bit length field counts 2n + 4 characters.
inline constexpr uint32_t max_command_data = 32765;
inline constexpr std::size_t max_answer_data = (answer_capacity - frame_min_size) / 2;  // 2042

}  // namespace korvel

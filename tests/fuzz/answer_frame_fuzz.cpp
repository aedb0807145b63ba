// Arbitrary reader output given to the answer-frame parser: whatever the characters, it judges
// them without reading or writing outside the frame and its data buffer, and a frame it accepts
// is exactly the frame of its status and data (upper or lower case).
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "reader/link/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace korvel;
    if (size > answer_capacity) return 0;
    // The frame on the heap at its exact size, so that the sanitizer sees any access past it.
    const auto frame = std::make_unique<uint8_t[]>(size);
    std::copy_n(data, size, frame.get());
    const std::span<const uint8_t> chars(frame.get(), size);

    const auto following = decode_length_field(chars);
    if (following && answer_length_acceptable(*following) && frame_header_size + *following > answer_capacity)
        __builtin_trap();

    const std::size_t capacity = size >= frame_min_size ? (size - frame_min_size) / 2 : 0;
    const auto decoded = std::make_unique<uint8_t[]>(std::max<std::size_t>(capacity, 1));
    const decoded_answer answer = decode_answer(chars, decoded.get());
    if (answer.fault != answer_fault::none) return 0;
    if (answer.count != capacity) __builtin_trap();
    // The frame of this status and data, as the reader would send it, is the input itself.
    const auto rebuilt = build_command_frame(answer.status, {decoded.get(), answer.count});
    if (!rebuilt || rebuilt->size() < frame_header_size || rebuilt->size() != size) __builtin_trap();
    for (std::size_t i = frame_header_size; i < size; ++i)
        if (std::toupper(frame[i]) != (*rebuilt)[i]) __builtin_trap();
    return 0;
}

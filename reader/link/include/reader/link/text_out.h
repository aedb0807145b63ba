// Texts handed to a caller's buffer by the extension exports: at most capacity - 1 bytes and a NUL
// (nothing when capacity is 0), never half of a UTF-8 character; the whole text's length comes
// back, so the caller can size its buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvel {

inline int32_t give_text(std::string_view text, char* buffer, uint32_t capacity)
{
    if (buffer && capacity > 0) {
        std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
        // A cut before a continuation byte would split a character: cut before its lead byte instead.
        if (n < text.size())
            while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int32_t>(text.size());
}

}  // namespace korvel

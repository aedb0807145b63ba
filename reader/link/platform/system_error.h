// The system's error of the call that just failed, and its message in English, for the reasons the
// library hands its callers. One half per platform.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::platform {

// errno on POSIX, GetLastError on Windows; read it right after the failing call.
int32_t last_system_error();

// The system's text for the error, ASCII (other characters become '?'), without a line end;
// "system error N" when the system has none.
std::string system_message(int32_t error);

// The shared end of both halves: the text made ASCII, or the number when it is empty.
inline std::string ascii_message(std::string text, int32_t error)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return text.empty() ? "system error " + std::to_string(error) : text;
}

}  // namespace korvel::platform

#include <windows.h>

#include "system_error.h"

namespace korvel::platform {

int32_t last_system_error()
{
    return static_cast<int32_t>(::GetLastError());
}

// In English whatever the system's language, where the system has the English text; else in its own
// language, with the characters beyond ASCII made '?'.
std::string system_message(int32_t error)
{
    char text[256] = {};
    const auto format = [&](DWORD language) {
        return ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error), language, text, sizeof text, nullptr);
    };
    DWORD n = format(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (n == 0) n = format(0);
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    return ascii_message(message, error);
}

}  // namespace korvel::platform

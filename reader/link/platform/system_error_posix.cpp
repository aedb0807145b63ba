#include <cerrno>
#include <cstring>
#include <type_traits>

#include "system_error.h"

namespace korvel::platform {

int32_t last_system_error()
{
    return errno;
}

std::string system_message(int32_t error)
{
    char text[256] = {};
    // The GNU strerror_r may hand back a text of its own instead of filling the buffer.
    const auto result = ::strerror_r(error, text, sizeof text);
    if constexpr (std::is_same_v<decltype(result), const int>)
        return ascii_message(result == 0 ? text : "", error);
    else
        return ascii_message(result, error);
}

}  // namespace korvel::platform

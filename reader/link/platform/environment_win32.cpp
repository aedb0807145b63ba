/*
 * Reads a variable from the Windows process environment, enlarging the buffer until the value
 * fits; an unset variable yields an empty string.
 */
#include <windows.h>

#include "environment.h"

namespace korvel::platform {

std::string environment_value(const char* name)
{
    std::string value(256, '\0');
    for (;;) {
        const DWORD n = ::GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        // Here n is the size needed, terminator included; the loop asks again because the value
        // may have changed meanwhile.
        value.resize(n);
    }
}

}  // namespace korvel::platform

/*
 * Reads a variable with getenv, whose null for an unset one becomes an empty string.
 */
#include <cstdlib>

#include "environment.h"

namespace korvel::platform {

std::string environment_value(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace korvel::platform

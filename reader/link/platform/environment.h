// The process environment as the system holds it: on Windows a host program may set a variable
// itself (SetEnvironmentVariable, or its language's equivalent) after the C library took its copy,
// and the link must see that too. One half per platform.
#pragma once

#include <string>

namespace korvel::platform {

// The variable's value; empty when it is unset.
std::string environment_value(const char* name);

}  // namespace korvel::platform

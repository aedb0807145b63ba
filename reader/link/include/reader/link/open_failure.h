// Why a device did not open, as the platform reports it and the library hands it to its callers.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::platform {

struct open_failure {
    std::string device;        // the device tried (the system's path for a COM name on POSIX)
    std::string message;       // why, in English
    int32_t system_error = 0;  // 0 when the system gave none
};

}  // namespace korvel::platform

// The library-wide command record through which the memory-card commands and qx_rf_sim exchange.
#pragma once

#include <cstdint>
#include <span>

#include "reader/link/link.h"

namespace korvel {

struct command_area {
    uint8_t parameters[4096];
    int32_t parameter_length;
    uint8_t reply[4096];
    int32_t reply_length;
    int32_t last_result;
};

extern command_area shared_command_area;

// Clears both byte buffers, sets the parameters, exchanges `code` with them and keeps the reply
// and the exchange's result in the area. Returns that result (as reader_exchange gives it).
// Parameters beyond the area's 4096 bytes are refused (-1) without an exchange.
int32_t shared_command(int32_t handle, uint8_t code, std::span<const uint8_t> parameters,
                       const trace_secrets& secrets = {});

// The reply of the last shared_command.
std::span<const uint8_t> shared_reply();

}  // namespace korvel

// Bytes written to the reader's port as they are, outside any frame, with no answer read.
#pragma once

#include <cstdint>

namespace korvel {

// Serial: writes all n bytes straight to the port (no purge); a write that accepts nothing within
// the write time-out fails. USB: sends them as feature reports, so n must be a whole multiple of
// the report payload length. 0 when every byte went out; -1 otherwise, also for an unregistered
// handle or a closed USB handle.
int32_t port_write_raw(int32_t handle, const uint8_t* bytes, uint32_t n);

}  // namespace korvel

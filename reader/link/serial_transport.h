// The serial transport of the link: opening a port, the write and gather loops that carry one
// frame and its answer, raw writes, and the longer time-outs of the commands that wait on the
// card holder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "reader/link/outcome.h"
#include "reader/link/platform/serial_port.h"

namespace korvel {

inline constexpr uint32_t default_serial_timeout_ms = 5000;
inline constexpr uint32_t serial_queue_size = 2048;

// Opens and configures a serial port; nullptr when it cannot be opened or configured, with the
// reason in `why`.
std::unique_ptr<platform::serial_port> serial_open(const std::string& name, uint32_t baud,
                                                   platform::open_failure& why);

// Writes a finished frame (after purging what the line still holds) and gathers the answer frame
// into answer (answer_capacity bytes): lead-in, length field, then the characters it announces.
transfer serial_transceive(platform::serial_port& port, std::span<const uint8_t> frame, uint8_t* answer);

// Writes the bytes as they are, without a purge and without reading; false when the port fails
// the write or takes nothing within the write time-out.
bool serial_write_raw(platform::serial_port& port, std::span<const uint8_t> bytes);

// value != 0: sets read interval, read total and write total time-outs of a serial handle to
// value ms. value == 0: stores the current read-interval time-out into value. Returns 0 or -1.
int32_t serial_timeout(int32_t handle, uint32_t& value);

// Lengthens the serial time-outs of a handle for the life of the object and sets the saved value
// back when it ends, whatever happened in between.
class scoped_serial_timeout {
public:
    scoped_serial_timeout(int32_t handle, uint32_t ms);
    ~scoped_serial_timeout();
    scoped_serial_timeout(const scoped_serial_timeout&) = delete;
    scoped_serial_timeout& operator=(const scoped_serial_timeout&) = delete;
    // False when the current time-out could not be read or the new one set.
    bool ok() const { return changed_; }

private:
    int32_t handle_;
    uint32_t saved_ = 0;
    bool changed_ = false;
};

}  // namespace korvel

// Raw transports under the exchange: serial byte reads and writes, HID report runs, and the
// serial time-out change used by the commands that wait on the card holder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "reader/link/port_registry.h"

namespace korvel {

inline constexpr uint32_t default_serial_timeout_ms = 5000;
inline constexpr uint32_t serial_queue_size = 2048;

// Opens and configures a serial port; nullptr when it cannot be opened or configured.
std::unique_ptr<platform::serial_port> serial_open(const std::string& name, uint32_t baud);

// Finds and opens the reader on USB; nullptr when there is none or its report length is below 2.
std::unique_ptr<hid_device> hid_open();

// Sends n bytes as feature reports of L payload bytes each. Returns n, or the bytes already sent
// when a report is refused (-1 when none was); -1 when n is not a multiple of L.
int32_t hid_write_reports(hid_device& device, const uint8_t* bytes, uint32_t n);

// Receives n bytes as input reports. Returns n, or the bytes already received when a read fails
// for good (-1 when none); -1 when n is not a multiple of L.
int32_t hid_read_reports(hid_device& device, uint8_t* buffer, uint32_t n);

// value != 0: sets read interval, read total and write total time-outs to value ms.
// value == 0: stores the current read-interval time-out into value. Returns 0 or -1.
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
    bool ok() const { return ok_; }

private:
    int32_t handle_;
    uint32_t saved_ = 0;
    bool changed_ = false;
    bool ok_ = false;
};

}  // namespace korvel

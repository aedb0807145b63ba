// The serial transport as the link layer sees it. The semantics are those of the Windows serial
// calls: a read returns what has arrived when its time-outs pass; a write returns what the port
// accepted within the write time-out. Each platform provides one backend.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "reader/link/open_failure.h"

namespace korvel::platform {

struct serial_timeouts {
    uint32_t read_interval = 0;          // ms allowed between two received bytes
    uint32_t read_total_multiplier = 0;  // ms per requested byte
    uint32_t read_total_constant = 0;    // ms added to the total read time-out
    uint32_t write_total_multiplier = 0;
    uint32_t write_total_constant = 0;
};

class serial_port {
public:
    virtual ~serial_port() = default;
    virtual bool set_queue_sizes(uint32_t input, uint32_t output) = 0;
    virtual bool set_timeouts(const serial_timeouts& timeouts) = 0;
    virtual bool get_timeouts(serial_timeouts& timeouts) = 0;
    // baud, 8 data bits, no parity, one stop bit, binary, no XON/XOFF, DTR off; the rest unchanged.
    virtual bool configure_line(uint32_t baud) = 0;
    // Bytes written (fewer than n when the write time-out passed), or -1 when the call fails.
    virtual int32_t write(const uint8_t* bytes, uint32_t n) = 0;
    // Waits within the read time-outs for one byte, then returns it with whatever else has already
    // arrived, up to max: 0 when nothing came within the time-outs, -1 when the call fails or the
    // line is gone.
    virtual int32_t read_some(uint8_t* buffer, uint32_t max) = 0;
    // Discards both queues and abandons pending transfers.
    virtual bool purge() = 0;
    // False when the system refuses; the port then stays open.
    virtual bool close() = 0;
};

// Opens a serial device by its system name (\\.\COM<n> or a device path) for exclusive use;
// nullptr when it cannot be opened, with the reason in `why`.
std::unique_ptr<serial_port> open_serial_port(const std::string& device_name, open_failure& why);

}  // namespace korvel::platform

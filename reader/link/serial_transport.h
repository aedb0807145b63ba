// The serial transport of the link: opening a port, the write and gather loops that carry one
// frame and its answer, raw writes, and the longer time-outs of the commands that wait on the
// card holder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "reader/link/open_failure.h"
#include "platform/serial_port.h"
#include "reader/link/transport.h"

namespace korvel {

inline constexpr uint32_t default_serial_timeout_ms = 5000;
inline constexpr uint32_t serial_queue_size = 2048;

class serial_transport final : public transport {
public:
    serial_transport(std::unique_ptr<platform::serial_port> port, std::string name);

    // Writes the frame after purging what the line still holds and gathers the answer frame:
    // lead-in, length field, then the characters it announces.
    transfer exchange(std::span<const uint8_t> frame, uint8_t* answer) override;
    // Without a purge; a write that takes nothing within the write time-out fails.
    bool write_raw(std::span<const uint8_t> bytes) override;
    // The read interval, read total and write total time-outs at ms for the object's life.
    std::unique_ptr<longer_wait> wait_longer(uint32_t ms) override;
    bool close() override;
    const std::string& label() const override { return name_; }

    // value != 0: sets read interval, read total and write total time-outs to value ms.
    // value == 0: stores the current read-interval time-out into value. False when the port fails.
    bool timeout(uint32_t& value);

private:
    std::unique_ptr<platform::serial_port> port_;
    std::string name_;
};

// Opens and configures a serial port; nullptr when it cannot be opened or configured, with the
// reason in `why`.
std::unique_ptr<serial_transport> serial_open(const std::string& name, uint32_t baud,
                                              platform::open_failure& why);

}  // namespace korvel

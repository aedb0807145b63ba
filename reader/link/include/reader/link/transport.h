// One shape for every way to the reader: the registry holds transports and the exchange hands
// them frames, without knowing whether a serial line or a HID device carries them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "reader/link/frame.h"
#include "reader/link/outcome.h"

namespace korvel {

// Held while answers may take longer; its end sets the transport's usual wait back.
class longer_wait {
public:
    virtual ~longer_wait() = default;
};

class transport {
public:
    virtual ~transport() = default;
    // Writes a finished command frame and brings the answer frame back into answer
    // (answer_capacity bytes).
    virtual transfer exchange(std::span<const uint8_t> frame, uint8_t* answer) = 0;
    // Writes the bytes as they are, outside any frame, and reads no answer; false when not every
    // byte went out.
    virtual bool write_raw(std::span<const uint8_t> bytes) = 0;
    // Lets answers take up to ms until the returned object ends; nullptr when the wait cannot be
    // changed.
    virtual std::unique_ptr<longer_wait> wait_longer(uint32_t ms) = 0;
    // False when the system refuses; the device then stays open.
    virtual bool close() = 0;
    // The device as the trace names it.
    virtual const std::string& label() const = 0;
};

// The transport's outcome for an answer header that ends the exchange early.
constexpr link_outcome header_outcome(answer_header header)
{
    return header == answer_header::no_lead_in ? link_outcome::bad_lead_in : link_outcome::bad_length;
}

}  // namespace korvel

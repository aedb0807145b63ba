// How the link ended an exchange, as the transports report it and the trace shows it.
#pragma once

#include <cstdint>

namespace korvel {

enum class link_outcome : uint8_t {
    answered,        // a whole answer frame arrived (its check is the frame's to judge)
    unknown_handle,  // the handle is not registered
    closed_usb,      // the USB handle's device has been closed
    frame_refused,   // the command frame is not one a transport sends
    write_failed,    // the port failed the write or took nothing within the write time-out
    timed_out,       // the reader stopped sending (or never began) within the time-outs
    line_failed,     // a read failed, or the device is gone
    bad_lead_in,     // the answer does not begin with the lead-in
    bad_length,      // the length field is not hex, odd, below 4 or beyond the answer buffer
};

// What the transport did with one frame: the outcome, the characters it left in the answer buffer
// (the whole answer frame, or what had arrived when it stopped), and the system's error of a
// failed write or read (0 when the system gave none).
struct transfer {
    link_outcome outcome = link_outcome::answered;
    uint32_t received = 0;
    int32_t system_error = 0;
};

}  // namespace korvel

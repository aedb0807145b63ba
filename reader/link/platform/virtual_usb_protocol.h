// The socket protocol between the virtual USB backend and the virtual reader. Every message is a
// type byte, a 32-bit little-endian payload length and the payload.
//   host -> reader   'H' hello            reader -> host  'H' vendor u16, product u16, input report length u16 (LE)
//   host -> reader   'F' feature report   reader -> host  'A' one byte: 1 accepted, 0 refused
//   host -> reader   'Q' flush input queue (no answer)
//   host -> reader   'R' timeout u32 (ms) reader -> host  'I' one input report, or 'T' when none came in time
#pragma once

#include <cstdint>

namespace korvel::virtual_usb {

inline constexpr const char* socket_variable = "KORVEL_VIRTUAL_USB";

enum message : uint8_t {
    hello = 'H',
    feature = 'F',
    accepted = 'A',
    flush = 'Q',
    read_request = 'R',
    input_report = 'I',
    timed_out = 'T',
};

inline constexpr uint32_t max_payload = 1u << 20;

}  // namespace korvel::virtual_usb

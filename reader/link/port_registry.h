// The library-wide registry of open readers: port_table (every handle handed out, newest first),
// the HID device list and the USB slots of port numbers 100 to 117.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "reader/link/reasons.h"
#include "reader/link/transport.h"

namespace korvel {

enum port_kind : int32_t { PORT_KIND_USB = 0, PORT_KIND_SERIAL = 1 };

inline constexpr int32_t first_usb_port = 100;
inline constexpr int32_t last_usb_port = 117;
inline constexpr int32_t usb_handle_offset = 80;

struct port_entry {
    int32_t handle = 0;
    port_kind kind = PORT_KIND_SERIAL;
    std::unique_ptr<transport> line;  // serial entries only: USB ones reach theirs through their slot
    std::string name;                 // the device as the caller named it
    exchange_report last;             // how its last exchange ended
};

// The most recent registration of the handle, or nullptr.
port_entry* find_port(int32_t handle);

// Where a handle's frames go: the transport of its serial port or of the device in its USB slot.
// None for a handle that is not registered (entry null) or a USB handle whose device is closed.
struct port_route {
    port_entry* entry = nullptr;
    transport* via = nullptr;
};
port_route route_of(int32_t handle);

// The device in the USB slot of a USB handle, or nullptr when the slot is empty.
transport* usb_slot_device(int32_t handle);

bool is_usb_port_number(int32_t port);

}  // namespace korvel

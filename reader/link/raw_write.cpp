/*
 * Sends bytes unframed to the port behind a handle, choosing the serial or the USB way by the kind
 * of its entry.
 */
#include "reader/link/raw_write.h"

#include "reader/link/port_registry.h"
#include "reader/link/transport.h"

namespace korvel {

namespace {

// Goes on after a partial write from the first unsent byte; with n 0 the port is not touched.
int32_t serial_write_raw(platform::serial_port& port, const uint8_t* bytes, uint32_t n)
{
    for (uint32_t sent = 0; sent < n;) {
        const int32_t w = port.write(bytes + sent, n - sent);
        if (w <= 0) return -1;
        sent += static_cast<uint32_t>(w);
    }
    return 0;
}

}  // namespace

int32_t port_write_raw(int32_t handle, const uint8_t* bytes, uint32_t n)
{
    port_entry* entry = find_port(handle);
    if (!entry) return -1;
    if (entry->kind == PORT_KIND_USB) {
        hid_device* device = usb_slot_device(handle);
        if (!device) return -1;
        // A partly sent run counts as failure.
        return hid_write_reports(*device, bytes, n) == static_cast<int32_t>(n) ? 0 : -1;
    }
    return serial_write_raw(*entry->serial, bytes, n);
}

}  // namespace korvel

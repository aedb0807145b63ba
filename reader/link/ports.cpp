// Opening and closing readers, and the version request.
#include <cstdio>
#include <string>

#include "korvel.h"
#include "reader/link/exchange.h"
#include "reader/link/frame.h"
#include "reader/link/hex.h"
#include "reader/link/registry_state.h"
#include "reader/link/transport.h"

using namespace korvel;

namespace {

constexpr uint8_t command_version = 0x60;

int32_t open_usb(int32_t port)
{
    auto device = hid_open();
    if (!device) return -39;
    const int32_t handle = port + usb_handle_offset;
    // A device already in the slot stays open in the device list, as another port number may
    // share it.
    usb_slot(handle) = add_hid_device(std::move(device));
    register_port(handle, PORT_KIND_USB, nullptr);
    return handle;
}

int32_t close_usb(int32_t handle)
{
    hid_device*& slot = usb_slot(handle);
    if (!slot) return -36;
    if (!slot->port->close()) return -1;
    remove_hid_device(slot);
    slot = nullptr;
    return 0;
}

int32_t close_serial(port_entry& entry)
{
    if (!entry.serial->close()) return -1;
    unregister_port(entry.handle);
    return 0;
}

}  // namespace

extern "C" {

KORVEL_API int32_t KORVEL_CALL QX_init_comm(const char* device_name, uint32_t baud)
{
    if (!device_name) return -1;
    auto port = serial_open(device_name, baud);
    if (!port) return -1;
    const int32_t handle = next_serial_handle();
    register_port(handle, PORT_KIND_SERIAL, std::move(port));
    char version[2 * max_answer_data + 1];
    const int32_t result = qx_getver(handle, version);
    if (result != 0) {
        QX_exit_comm(handle);
        return result;
    }
    return handle;
}

KORVEL_API int32_t KORVEL_CALL qx_init(int32_t port, uint32_t baud)
{
    if (is_usb_port_number(port)) return open_usb(port);
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\COM%lld", static_cast<long long>(port) + 1);
    return QX_init_comm(name, baud);
}

KORVEL_API int32_t KORVEL_CALL QX_exit_comm(int32_t handle)
{
    port_entry* entry = find_port(handle);
    if (!entry) return -1;
    return entry->kind == PORT_KIND_USB ? close_usb(handle) : close_serial(*entry);
}

KORVEL_API int32_t KORVEL_CALL qx_exit(int32_t handle) { return QX_exit_comm(handle); }

KORVEL_API int32_t KORVEL_CALL qx_getver(int32_t handle, char* version)
{
    uint8_t answer[max_answer_data];
    uint32_t count = 0;
    if (reader_exchange(handle, command_version, nullptr, 0, answer, &count) != 0) return -1;
    bytes_to_hex(answer, version, count);
    version[2 * count] = '\0';
    return 0;
}

}  // extern "C"

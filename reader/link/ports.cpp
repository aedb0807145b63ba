// Opening and closing readers, and the version request.
#include <cstdio>
#include <string>

#include "korvel.h"
#include "hid_transport.h"
#include "reader/link/link.h"
#include "registry_state.h"
#include "serial_transport.h"
#include "trace.h"

using namespace korvel;

namespace {

constexpr uint8_t command_version = 0x60;

int32_t open_usb(int32_t port)
{
    // Comes first, so that a trace switched on since the last open also records this one.
    trace::follow_environment();
    const std::string name = "USB port " + std::to_string(port);
    auto device = hid_open(name);
    if (!device) {
        failed_open() = {"USB", "no usable reader with vendor 0471 and product 7003", 0};
        trace::port_opened(result::usb_unavailable, name, failed_open().message);
        return result::usb_unavailable;
    }
    const int32_t handle = port + usb_handle_offset;
    // A device already in the slot stays open in the device list, as another port number may
    // share it.
    usb_slot(handle) = add_hid_device(std::move(device));
    // Registered before the trace call, which looks the handle up for its label.
    register_port(handle, PORT_KIND_USB, nullptr, name);
    trace::port_opened(handle, name, "");
    return handle;
}

// The handle must be a registered USB one, as usb_slot does no range check. The port entry stays
// registered, which is why a second close answers usb_already_closed and not failed.
int32_t close_usb(int32_t handle)
{
    transport*& slot = usb_slot(handle);
    if (!slot) return result::usb_already_closed;
    // On failure the slot and the device stay as they were, so the close can be tried again.
    if (!slot->close()) return result::failed;
    remove_hid_device(slot);
    slot = nullptr;
    return result::ok;
}

// Unregistering destroys the entry and its transport, so the reference must not be used
// afterwards.
int32_t close_serial(port_entry& entry)
{
    if (!entry.line->close()) return result::failed;
    unregister_port(entry.handle);
    return result::ok;
}

// A port counts as open only once a reader has answered the version request on it; otherwise it is
// closed again and the caller gets that request's result instead of a handle.
int32_t open_serial(const char* device_name, uint32_t baud)
{
    trace::follow_environment();
    open_failure why;
    auto port = serial_open(device_name, baud, why);
    if (!port) {
        // Traced first, because the next line moves the texts out of why.
        trace::port_opened(result::failed, device_name, why.device + ": " + why.message);
        failed_open() = std::move(why);
        return result::failed;
    }
    const int32_t handle = next_serial_handle();
    register_port(handle, PORT_KIND_SERIAL, std::move(port), device_name);
    if (trace::active())
        trace::port_opened(handle, device_name,
                           std::to_string(baud) + " baud; asking the reader for its version");
    // Two hex digits for each answer byte, and the end zero.
    char version[2 * max_answer_data + 1];
    const int32_t answered = qx_getver(handle, version);
    if (answered != result::ok) {
        // The system error has to be read before QX_exit_comm, which removes the entry that holds
        // it.
        failed_open() = {device_name, "the port opened, but the reader did not answer the version request",
                         last_exchange(handle).system_error};
        QX_exit_comm(handle);
        trace::port_opened(answered, device_name,
                           "the reader did not answer the version request; port closed");
        return answered;
    }
    return handle;
}

}  // namespace

extern "C" {

KORVEL_API int32_t KORVEL_CALL QX_init_comm(const char* device_name, uint32_t baud)
{
    return guarded(result::failed,
                   [&] { return device_name ? open_serial(device_name, baud) : result::failed; });
}

KORVEL_API int32_t KORVEL_CALL qx_init(int32_t port, uint32_t baud)
{
    return guarded(result::failed, [&] {
        if (is_usb_port_number(port)) return guarded(result::usb_unavailable, [&] { return open_usb(port); });
        char name[32];
        std::snprintf(name, sizeof name, "\\\\.\\COM%lld", static_cast<long long>(port) + 1);
        return QX_init_comm(name, baud);
    });
}

KORVEL_API int32_t KORVEL_CALL QX_exit_comm(int32_t handle)
{
    return guarded(result::failed, [&] {
        port_entry* entry = find_port(handle);
        if (!entry) return result::failed;
        // Taken before closing, since a serial handle can no longer be looked up afterwards.
        const std::string label = trace::active() ? trace::label_of(handle) : std::string();
        const int32_t closed = entry->kind == PORT_KIND_USB ? close_usb(handle) : close_serial(*entry);
        trace::port_closed(label, closed);
        return closed;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_exit(int32_t handle)
{
    return QX_exit_comm(handle);
}

// Writes the answer as hex text, so version needs room for 2 * count + 1 characters; bytes 31 2E
// become "312E". On a failed exchange it is left untouched.
KORVEL_API int32_t KORVEL_CALL qx_getver(int32_t handle, char* version)
{
    return guarded(result::failed, [&] {
        uint8_t answer[max_answer_data];
        uint32_t count = 0;
        if (reader_exchange(handle, command_version, nullptr, 0, answer, &count) != result::ok)
            return result::failed;
        bytes_to_hex(answer, version, count);
        version[2 * count] = '\0';
        return result::ok;
    });
}

}  // extern "C"

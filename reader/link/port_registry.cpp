/*
 * Holds the library's shared record of open readers and the lookups that turn a handle into its
 * transport. A serial entry owns its transport, while a USB handle leads through its slot to a
 * device owned by the HID list. Registrations go in at the front, so a search from the front meets
 * the newest one of a handle first. The reason of the last failed open is kept apart, as a failed
 * open has no handle.
 */
#include "port_registry.h"

#include <array>
#include <forward_list>

#include "platform/system_error.h"
#include "registry_state.h"

namespace korvel {

std::forward_list<port_entry> port_table;
std::forward_list<std::unique_ptr<transport>> hid_device_list;
std::array<transport*, last_usb_port - first_usb_port + 1> usb_slots{};

bool is_usb_port_number(int32_t port)
{
    return port >= first_usb_port && port <= last_usb_port;
}

port_entry* find_port(int32_t handle)
{
    for (auto& entry : port_table)
        if (entry.handle == handle) return &entry;
    return nullptr;
}

port_route route_of(int32_t handle)
{
    port_entry* entry = find_port(handle);
    if (!entry) return {};
    if (entry->kind == PORT_KIND_SERIAL) return {entry, entry->line.get()};
    return {entry, usb_slot_device(handle)};
}

exchange_report last_exchange(int32_t handle)
{
    // A closed USB handle also gives not_open here, although its entry still holds an earlier
    // report.
    const port_route to = route_of(handle);
    if (!to.via) return {reason::not_open, 0, -1};
    return to.entry->last;
}

open_failure& failed_open()
{
    static open_failure last;
    return last;
}

const open_failure& last_open_failure()
{
    return failed_open();
}

std::string system_error_message(int32_t error)
{
    return platform::system_message(error);
}

// Does no range check: the handle must be 180 to 197. Handle 180 gives index 180 - 80 - 100 = 0,
// handle 197 gives 17.
transport*& usb_slot(int32_t handle)
{
    return usb_slots[handle - usb_handle_offset - first_usb_port];
}

transport* usb_slot_device(int32_t handle)
{
    const int32_t port = handle - usb_handle_offset;
    return is_usb_port_number(port) ? usb_slot(handle) : nullptr;
}

void register_port(int32_t handle, port_kind kind, std::unique_ptr<transport> line, std::string name)
{
    port_table.push_front(port_entry{handle, kind, std::move(line), std::move(name), {}});
}

void unregister_port(int32_t handle)
{
    // The done flag stops after the first match, so older registrations of the same handle stay.
    port_table.remove_if([handle, done = false](const port_entry& e) mutable {
        if (done || e.handle != handle) return false;
        done = true;
        return true;
    });
}

transport* add_hid_device(std::unique_ptr<transport> device)
{
    hid_device_list.push_front(std::move(device));
    return hid_device_list.front().get();
}

void remove_hid_device(transport* device)
{
    hid_device_list.remove_if([device](const std::unique_ptr<transport>& d) { return d.get() == device; });
}

int32_t next_serial_handle()
{
    // Serial handles are the library's own numbers: always positive, never 180 to 197 (the USB
    // handles), and not reused while the library is loaded.
    static int32_t next = 1000;
    const int32_t handle = next;
    next = next == INT32_MAX ? 1000 : next + 1;
    return handle;
}

}  // namespace korvel

// Changes to the registry, for the open and close functions only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "port_registry.h"

namespace korvel {

// line: the serial port's transport; none for a USB handle.
void register_port(int32_t handle, port_kind kind, std::unique_ptr<transport> line, std::string name);
// Removes the most recent registration of the handle.
void unregister_port(int32_t handle);
transport*& usb_slot(int32_t handle);
transport* add_hid_device(std::unique_ptr<transport> device);
void remove_hid_device(transport* device);
int32_t next_serial_handle();
// Where a failed open leaves its reason.
open_failure& failed_open();

}  // namespace korvel

// Changes to the registry, for the open and close functions only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "reader/link/port_registry.h"

namespace korvel {

void register_port(int32_t handle, port_kind kind, std::unique_ptr<platform::serial_port> serial,
                   std::string name);
// Removes the most recent registration of the handle.
void unregister_port(int32_t handle);
hid_device*& usb_slot(int32_t handle);
hid_device* add_hid_device(std::unique_ptr<hid_device> device);
void remove_hid_device(hid_device* device);
int32_t next_serial_handle();
// Where a failed open leaves its reason.
open_failure& failed_open();

}  // namespace korvel

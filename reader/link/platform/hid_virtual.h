// The virtual USB backend: the reader is a virtual reader reached over a Unix socket or TCP
// (the address as KORVEL_VIRTUAL_USB gives it, see protocol/virtual_usb.h).
#pragma once

#include <memory>
#include <string>

#include "hid_port.h"

namespace korvel::platform {

std::unique_ptr<hid_port> open_virtual_hid_port(const std::string& address, uint16_t vendor_id,
                                                uint16_t product_id);

}  // namespace korvel::platform

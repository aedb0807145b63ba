// The hidraw backend's port over an open descriptor: what open_system_hid_port hands out for the
// reader's node, also reachable over any descriptor that behaves like one.
#pragma once

#include <memory>

#include "hid_descriptor.h"
#include "hid_port.h"

namespace korvel::platform {

// Takes ownership of fd, a non-blocking descriptor that delivers one input report per read.
std::unique_ptr<hid_port> hidraw_port_on(int fd, input_report_layout layout);

}  // namespace korvel::platform

// The USB HID transport as the link layer sees it: the reader found by its ids, its input report
// length, feature reports out, input reports in. Each platform provides its system's backend; the
// link chooses between it and the virtual reader's (hid_virtual.h).
#pragma once

#include <cstdint>
#include <memory>

namespace korvel::platform {

class hid_port {
public:
    virtual ~hid_port() = default;
    // Input report length in bytes, report id included; 0 when the capabilities cannot be read.
    virtual uint32_t input_report_length() = 0;
    // Sends one feature report (report id first). False when the device refuses it.
    virtual bool set_feature(const uint8_t* report, uint32_t length) = 0;
    // Discards the input reports queued for the device.
    virtual bool flush_input() = 0;
    // Reads one input report (report id first) within timeout_ms. Returns the bytes delivered, 0
    // when nothing came in time, or -1 when the device is gone or the call failed: no later read
    // can succeed then.
    virtual int32_t read_input(uint8_t* report, uint32_t length, uint32_t timeout_ms) = 0;
    // False when the system refuses; the device then stays open.
    virtual bool close() = 0;
};

// Opens the first present HID device with these ids, in enumeration order, through the system
// (hidraw on Linux, the SetupDi and HidD calls on Windows); nullptr when there is none.
std::unique_ptr<hid_port> open_system_hid_port(uint16_t vendor_id, uint16_t product_id);

}  // namespace korvel::platform

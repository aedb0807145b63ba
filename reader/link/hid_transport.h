// The USB HID transport of the link: finding the reader (on the system's HID devices or, for
// development and tests, the virtual reader's socket), and the report loops that carry one frame
// in feature reports and its answer in input reports.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/hid_port.h"
#include "reader/link/transport.h"

namespace korvel {

// Input reports longer than this (report id included) are no reader's: such a device is refused
// at open rather than have the exchange size its buffers by it.
inline constexpr uint32_t max_input_report_length = 4096;

class hid_transport final : public transport {
public:
    hid_transport(std::unique_ptr<platform::hid_port> port, uint32_t payload_length, std::string label);

    // Sends the frame padded to whole reports and reads the answer frame's reports.
    transfer exchange(std::span<const uint8_t> frame, uint8_t* answer) override;
    // Feature reports, so the bytes must be a whole multiple of the payload length.
    bool write_raw(std::span<const uint8_t> bytes) override;
    // Nothing changes: the first-report wait applies.
    std::unique_ptr<longer_wait> wait_longer(uint32_t ms) override;
    bool close() override;
    const std::string& label() const override { return label_; }

    platform::hid_port& port() { return *port_; }
    uint32_t payload_length() const { return payload_length_; }  // input report length less the report id
    uint32_t first_report_wait_ms = 8000;

private:
    std::unique_ptr<platform::hid_port> port_;
    uint32_t payload_length_;
    std::string label_;
};

// Finds and opens the reader: the virtual reader when KORVEL_VIRTUAL_USB names its socket, else
// the first system HID device with the reader's ids. nullptr when there is none, or when its
// input report length is below 2 or above max_input_report_length. The trace names it by label.
std::unique_ptr<hid_transport> hid_open(std::string label);

// The reader's transport on an opened port, or nullptr (and the port closed) when the port's
// input report length is not one a reader can have. The trace names it by label.
std::unique_ptr<hid_transport> hid_transport_on(std::unique_ptr<platform::hid_port> port,
                                                std::string label = "USB");

// Sends n bytes as feature reports of L payload bytes each. Returns n, or the bytes already sent
// when a report is refused (-1 when none was); -1 when n is not a multiple of L.
int32_t hid_write_reports(hid_transport& device, const uint8_t* bytes, uint32_t n);

// Receives n bytes as input reports. Returns n, or the bytes already received when a read fails
// for good (-1 when none); -1 when n is not a multiple of L. Only the first report is awaited
// again, until the first-report wait limit has passed; a device that is gone ends the call. When
// it ends early, `ended` (if given) tells whether the reader went quiet or the device failed.
int32_t hid_read_reports(hid_transport& device, uint8_t* buffer, uint32_t n, link_outcome* ended = nullptr);

}  // namespace korvel

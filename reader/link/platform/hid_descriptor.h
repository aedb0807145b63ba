// Parsing of what Linux tells about a HID device: its ids (sysfs uevent text) and the length of
// its input reports (from the report descriptor).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvel::platform {

struct hid_ids {
    uint16_t vendor = 0;
    uint16_t product = 0;
};

// The ids of a HID_ID=bus:vendor:product line of a uevent text.
std::optional<hid_ids> parse_hid_uevent(std::string_view uevent);

struct input_report_layout {
    uint32_t report_length = 0;  // longest input report in bytes, report id byte included
    bool numbered = false;       // the device prefixes its reports with a report id
};

// Walks the short and long items of a report descriptor, summing the Input items of each report
// id with the Report Size and Report Count in force (Push and Pop honoured).
input_report_layout parse_input_reports(std::span<const uint8_t> descriptor);

}  // namespace korvel::platform

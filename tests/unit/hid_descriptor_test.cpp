// What the hidraw backend reads from Linux: ids from uevent text, report lengths from descriptors.
#include <gtest/gtest.h>

#include "reader/link/platform/hid_descriptor.h"

namespace {

using namespace korvel::platform;

TEST(HidUevent, ReadsVendorAndProduct)
{
    const auto ids = parse_hid_uevent("DRIVER=hid-generic\nHID_ID=0003:00000471:00007003\nHID_NAME=Reader\n");
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->vendor, 0x0471);
    EXPECT_EQ(ids->product, 0x7003);
    EXPECT_FALSE(parse_hid_uevent("HID_NAME=x\n"));
    EXPECT_FALSE(parse_hid_uevent("HID_ID=0003:zz:7003\n"));
}

// A vendor-defined device without report ids: 64 input bytes, 64 feature bytes.
const std::vector<uint8_t> unnumbered = {
    0x06, 0x00, 0xFF,                    // Usage Page (vendor)
    0x09, 0x01,                          // Usage
    0xA1, 0x01,                          // Collection (Application)
    0x15, 0x00, 0x26, 0xFF, 0x00,        // Logical Minimum 0, Maximum 255
    0x75, 0x08,                          // Report Size 8
    0x95, 0x40,                          // Report Count 64
    0x09, 0x01, 0x81, 0x02,              // Usage, Input
    0x95, 0x40, 0x09, 0x01, 0xB1, 0x02,  // Feature
    0xC0,
};

TEST(HidDescriptor, InputLengthOfAnUnnumberedDevice)
{
    const auto layout = parse_input_reports(unnumbered);
    EXPECT_EQ(layout.report_length, 65u);  // the report id byte counts, as on Windows
    EXPECT_FALSE(layout.numbered);
}

TEST(HidDescriptor, LongestNumberedInputReportWithPushPop)
{
    const std::vector<uint8_t> numbered = {
        0x85, 0x01, 0x75, 0x08, 0x95, 0x10, 0x81, 0x02,  // report 1: 16 bytes
        0xA4,                                            // Push
        0x85, 0x02, 0x75, 0x01, 0x95, 0x05, 0x81, 0x02,  // report 2: 5 bits
        0x75, 0x03, 0x95, 0x01, 0x81, 0x03,              //           3 bits padding
        0xB4,                                            // Pop: report 1, size 8, count 16
        0x81, 0x02,                                      // report 1: 16 more bytes
        0xFE, 0x02, 0x10, 0xAA, 0xBB,                    // a long item is skipped
    };
    const auto layout = parse_input_reports(numbered);
    EXPECT_TRUE(layout.numbered);
    EXPECT_EQ(layout.report_length, 33u);
}

TEST(HidDescriptor, TruncatedOrEmptyDescriptorsAreSafe)
{
    EXPECT_EQ(parse_input_reports({}).report_length, 0u);
    const std::vector<uint8_t> cut(unnumbered.begin(), unnumbered.begin() + 11);
    EXPECT_EQ(parse_input_reports(cut).report_length, 0u);
    const std::vector<uint8_t> dangling = {0x75, 0x08, 0x96};  // two data bytes promised, none there
    EXPECT_EQ(parse_input_reports(dangling).report_length, 0u);
}

}  // namespace

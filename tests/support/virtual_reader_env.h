// A virtual reader on a pty and on virtual USB for one test, reachable as COM9 (qx_init port 8)
// and as the USB reader (port 100). On Windows (under Wine) virtual USB runs over TCP and the pty
// is one of the native pty relay's, mapped as COM9 of the Wine prefix.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel.h"
#include "sim/transports.h"
#include "sim/virtual_reader.h"
#ifdef _WIN32
#  include "tests/support/pty_relay_client.h"
#endif

namespace korvel::test {

enum class link_kind { serial, usb };

inline constexpr int32_t serial_port_number = 8;  // COM9
inline constexpr int32_t usb_port_number = 100;

#ifdef _WIN32
using serial_line = pty_relay_client;
#else
using serial_line = sim::pty_transport;
#endif

class virtual_reader_env {
public:
    virtual_reader_env();
    ~virtual_reader_env();

    // Opens the reader on the link; the version request that opening a serial port sends is
    // cleared from the log.
    int32_t open(link_kind link);

    // Maps COM<n> to this reader's pty; unmap_com points it at no device.
    void map_com(int n) const;
    void unmap_com(int n) const;

    sim::virtual_reader reader;
    std::unique_ptr<serial_line> pty;
    std::unique_ptr<sim::usb_transport> usb;
};

// A test run once over each link, with the reader open in `handle`.
class reader_test : public ::testing::TestWithParam<link_kind> {
protected:
    void SetUp() override;
    void TearDown() override;

    bool on_usb() const { return GetParam() == link_kind::usb; }
    std::vector<sim::recorded_command> sent() const { return env.reader.commands(); }
    // The one command sent since the log was last cleared.
    sim::recorded_command only_command() const;

    virtual_reader_env env;
    int32_t handle = -1;
};

std::string link_name(const ::testing::TestParamInfo<link_kind>& info);
void PrintTo(link_kind link, std::ostream* out);

std::vector<uint8_t> bytes_of(const std::string& text);

}  // namespace korvel::test

// Runs a reader_test suite over the serial and the USB link.
#define KORVEL_ON_BOTH_LINKS(suite)                                                                       \
  INSTANTIATE_TEST_SUITE_P(                                                                               \
      links, suite, ::testing::Values(::korvel::test::link_kind::serial, ::korvel::test::link_kind::usb), \
      ::korvel::test::link_name)

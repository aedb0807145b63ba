// The hidraw backend's reads over descriptors that behave as a hidraw node does: one report per
// read, and a hang-up when the device is unplugged (a socketpair or a pipe whose other end is
// closed shows poll the same hang-up).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "reader/link/hid_transport.h"
#include "reader/link/platform/hidraw.h"

namespace {

using namespace korvel;

constexpr platform::input_report_layout unnumbered{9, false};
constexpr uint32_t long_wait_ms = 8000;

// A non-blocking descriptor for the port and the other end, as a socketpair of reports or a pipe.
struct descriptor_pair {
    int port = -1;
    int peer = -1;
};

descriptor_pair socket_pair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return {};
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    return {fds[0], fds[1]};
}

descriptor_pair pipe_pair()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return {};
    return {fds[0], fds[1]};
}

TEST(Hidraw, ReportOfADeviceWithoutNumberedReportsComesAfterReportIdZero)
{
    const descriptor_pair d = socket_pair();
    ASSERT_GE(d.port, 0);
    const auto port = platform::hidraw_port_on(d.port, unnumbered);
    const std::array<uint8_t, 8> sent = {'Q', '&', 'X', '0', '0', '0', '4', '0'};
    ASSERT_EQ(::write(d.peer, sent.data(), sent.size()), 8);
    std::array<uint8_t, 9> report{};
    ASSERT_EQ(port->read_input(report.data(), 9, long_wait_ms), 9);
    EXPECT_EQ(report, (std::array<uint8_t, 9>{0, 'Q', '&', 'X', '0', '0', '0', '4', '0'}));
    EXPECT_EQ(port->read_input(report.data(), 9, 0), 0);  // nothing more yet
    ::close(d.peer);
}

// A device that hung up is gone at once, and stays gone: neither "no report yet" nor a wait for
// the time-out, and the link ends the exchange as a lost device rather than a quiet reader.
TEST(Hidraw, HangUpIsTheDeviceGone)
{
    for (const auto make : {socket_pair, pipe_pair}) {
        const descriptor_pair d = make();
        ASSERT_GE(d.port, 0);
        ::close(d.peer);
        auto port = platform::hidraw_port_on(d.port, unnumbered);
        std::array<uint8_t, 9> report{};
        EXPECT_EQ(port->read_input(report.data(), 9, long_wait_ms), -1);
        EXPECT_EQ(port->read_input(report.data(), 9, long_wait_ms), -1);

        const auto device = hid_transport_on(std::move(port));
        ASSERT_NE(device, nullptr);
        link_outcome ended = link_outcome::answered;
        std::vector<uint8_t> answer(8);
        EXPECT_EQ(hid_read_reports(*device, answer.data(), 8, &ended), -1);
        EXPECT_EQ(ended, link_outcome::line_failed);
    }
}

}  // namespace

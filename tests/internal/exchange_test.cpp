// The exchange itself: results that the exported functions fold away (reader statuses, -39).
#include <gtest/gtest.h>

#include <array>

#include "reader/link/hid_transport.h"
#include "reader/link/link.h"
#include "reader/link/port_registry.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;

// Calls reader_exchange and the port and HID layers directly, below the exported functions. The
// Exchange cases talk to the virtual reader over a link chosen by the test parameter; the plain
// tests open their own ports or hand a fake HID device to hid_transport_on. Besides the return
// value they check what reached the reader, which outputs were written and whether a device was
// closed.
class Exchange : public reader_test {};

TEST_P(Exchange, DataGoesOutAndComesBack)
{
    // The handler sends the data back reversed, so 00 0A FF must return as FF 0A 00 and an
    // untouched copy of the input would not pass.
    env.reader.replace_handler(0x21, [](std::span<const uint8_t> data) {
        sim::answer a;
        a.data.assign(data.rbegin(), data.rend());
        return a;
    });
    const uint8_t data[] = {0x00, 0x0A, 0xFF};
    std::array<uint8_t, 2042> answer{};
    uint32_t length = 99;
    ASSERT_EQ(reader_exchange(handle, 0x21, data, 3, answer.data(), &length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(answer[0], 0xFF);
    EXPECT_EQ(answer[2], 0x00);
    // The frame log holds what went out as text: the command as 21, then the data as 000AFF in the
    // order given.
    EXPECT_EQ(env.reader.frames().at(0), bytes_of("Q&X000A21000AFFD4"));
}

TEST_P(Exchange, ReaderStatusIsPassedOnAndOutputsKept)
{
    env.reader.inject({sim::fault_kind::status, 0x05});
    std::array<uint8_t, 8> answer;
    answer.fill(0xCC);
    uint32_t length = 99;
    // The injected status 5 comes back negated as -5. The length and buffer keep their earlier
    // values, so a caller must not read them after a failure.
    EXPECT_EQ(reader_exchange(handle, 0x60, nullptr, 0, answer.data(), &length), -5);
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(answer[0], 0xCC);
}

TEST_P(Exchange, OversizedCommandIsNeverSent)
{
    std::vector<uint8_t> data(32766, 0);
    std::array<uint8_t, 2042> answer;
    uint32_t length = 0;
    EXPECT_EQ(reader_exchange(handle, 0x2A, data.data(), static_cast<uint32_t>(data.size()), answer.data(),
                              &length),
              -1);
    // The size is refused before any traffic: the result is -1 and the reader has logged no
    // command.
    EXPECT_TRUE(env.reader.commands().empty());
}

KORVEL_ON_BOTH_LINKS(Exchange);

TEST(ExchangeHandles, ClosedUsbHandleGivesMinus39AndUnknownMinus1)
{
    virtual_reader_env env;
    const int32_t handle = env.open(link_kind::usb);
    ASSERT_EQ(qx_exit(handle), 0);
    std::array<uint8_t, 16> answer;
    uint32_t length = 0;
    // A closed USB handle is still known but has no device behind it, hence -39. The handle 4242
    // was not opened here, so it is merely unknown and gives -1.
    EXPECT_EQ(reader_exchange(handle, 0x60, nullptr, 0, answer.data(), &length), -39);
    EXPECT_EQ(reader_exchange(4242, 0x60, nullptr, 0, answer.data(), &length), -1);
}

TEST(Registry, ClosedSerialHandleLeavesTheRegistryWhileUsbEntriesStay)
{
    virtual_reader_env env;
    const int32_t serial = env.open(link_kind::serial);
    const int32_t usb = env.open(link_kind::usb);
    ASSERT_NE(find_port(serial), nullptr);
    ASSERT_EQ(QX_exit_comm(serial), 0);
    EXPECT_EQ(find_port(serial), nullptr);
    ASSERT_EQ(QX_exit_comm(usb), 0);
    EXPECT_NE(find_port(usb), nullptr);  // a USB entry stays for the life of the library
    // The entry is still found but its slot has no device, which is how a closed USB handle
    // differs from a closed serial one, whose entry is gone.
    EXPECT_EQ(usb_slot_device(usb), nullptr);
}

// A HID device whose reads give a fixed result, counting them, with its report length as given.
struct fake_hid_state {
    uint32_t report_length = 65;
    int32_t read_result = -1;
    int reads = 0;
    bool closed = false;
};

class fake_hid final : public platform::hid_port {
public:
    explicit fake_hid(fake_hid_state& state) : state_(state) {}
    uint32_t input_report_length() override { return state_.report_length; }
    bool set_feature(const uint8_t*, uint32_t) override { return true; }
    bool flush_input() override { return true; }
    int32_t read_input(uint8_t*, uint32_t, uint32_t) override
    {
        ++state_.reads;
        return state_.read_result;
    }
    bool close() override { return state_.closed = true; }

private:
    // The state belongs to the test and must outlive the fake: ownership of the fake passes to
    // hid_transport_on, and the test reads the counts and the closed flag afterwards.
    fake_hid_state& state_;
};

TEST(HidTransport, DeviceThatIsGoneIsNotReadAgain)
{
    fake_hid_state state;
    state.read_result = -1;  // unplugged: every read fails at once
    auto device = hid_transport_on(std::make_unique<fake_hid>(state));
    ASSERT_TRUE(device);
    uint8_t buffer[64];
    EXPECT_EQ(hid_read_reports(*device, buffer, 64), -1);
    EXPECT_EQ(state.reads, 1);
}

TEST(HidTransport, ReportLengthsNoReaderHasAreRefusedAndTheDeviceClosed)
{
    const struct {
        uint32_t report_length;
        // The accepted range is 2 to 4096. One byte of a report is not payload, so 2 leaves a
        // payload of 1, 4096 leaves 4095, and 1 would leave nothing.
        bool opened;
    } cases[] = {{0, false}, {1, false}, {2, true}, {4096, true}, {4097, false}, {0xFFFFFFFFu, false}};
    for (const auto& c : cases) {
        fake_hid_state state;
        state.report_length = c.report_length;
        const auto device = hid_transport_on(std::make_unique<fake_hid>(state));
        EXPECT_EQ(device != nullptr, c.opened) << c.report_length;
        // Checked while an accepted device is still in scope, so it must be open here; a refused
        // one must already have been closed.
        EXPECT_EQ(state.closed, !c.opened) << c.report_length;
        if (device) {
            EXPECT_EQ(device->payload_length(), c.report_length - 1);
        }
    }
}

}  // namespace

// Opening, closing and the version request, through the public interface against the virtual reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/cards/reader_core.h"
#include "tests/support/environment.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;

class Version : public reader_test {};

TEST_P(Version, SendsTheBareVersionRequestAndWritesHex)
{
    env.reader.module<sim::reader_core>().version = {0x01, 0xAB, 0x30, 0xFF};
    char text[16];
    std::memset(text, 'x', sizeof text);
    // Four version bytes give eight digits and a terminating zero at index 8, so index 9 is the
    // first that must stay untouched.
    ASSERT_EQ(qx_getver(handle, text), 0);
    EXPECT_EQ(std::string(text), "01AB30FF");
    EXPECT_EQ(text[9], 'x');
    const auto frames = env.reader.frames();
    ASSERT_EQ(frames.size(), 1u);
    // A bare request is the lead-in Q&X, the length 0004, the code 60 and the check 60. The length
    // counts the four characters after it.
    EXPECT_EQ(frames[0], bytes_of("Q&X00046060"));
}

TEST_P(Version, EmptyAndLargestAnswers)
{
    auto& core = env.reader.module<sim::reader_core>();
    char text[4100];
    core.version.clear();
    ASSERT_EQ(qx_getver(handle, text), 0);
    EXPECT_STREQ(text, "");

    // An answer takes 11 characters besides the data, so 2042 bytes give 2 x 2042 + 11 = 4095,
    // which fits. With 2043 bytes it would be 4097. The output needs 4084 characters and a zero,
    // so the 4100-byte buffer is enough.
    core.version.assign(2042, 0x5A);
    ASSERT_EQ(qx_getver(handle, text), 0);
    EXPECT_EQ(std::strlen(text), 4084u);

    // One byte more no longer fits the 4096-byte answer buffer.
    core.version.assign(2043, 0x5A);
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(qx_getver(handle, text), -1);
    EXPECT_EQ(text[0], 'x');
}

TEST_P(Version, BadAnswersFailWithoutTouchingTheOutput)
{
    using sim::fault_kind;
    const sim::fault faults[] = {
        {fault_kind::status, 0x05}, {fault_kind::wrong_check},  {fault_kind::wrong_lead_in},
        {fault_kind::odd_length},   {fault_kind::short_length}, {fault_kind::oversized_length},
    };
    for (const auto& f : faults) {
        // Each fault spoils one exchange only, so the second call in this round meets a healthy
        // reader. If the first left unread characters behind, the second would fail on them.
        env.reader.inject(f);
        char text[32] = "untouched";
        EXPECT_EQ(qx_getver(handle, text), -1) << static_cast<int>(f.kind);
        EXPECT_STREQ(text, "untouched");
        // The link recovers: the next exchange works.
        EXPECT_EQ(qx_getver(handle, text), 0) << static_cast<int>(f.kind);
    }
}

TEST_P(Version, LowerCaseAndStalledAnswersAreAccepted)
{
    env.reader.module<sim::reader_core>().version = {0xAB, 0xCD};
    // The reader sends its hex digits in lower case, but the output is still upper case because it
    // is written anew from the decoded bytes.
    env.reader.inject({sim::fault_kind::lower_case});
    char text[8];
    ASSERT_EQ(qx_getver(handle, text), 0);
    EXPECT_STREQ(text, "ABCD");
    // A pause inside an answer isn't its end: the characters before and after it must be joined
    // into one frame.
    env.reader.inject({sim::fault_kind::stall, 0, 5, 300});
    ASSERT_EQ(qx_getver(handle, text), 0);
    EXPECT_STREQ(text, "ABCD");
}

KORVEL_ON_BOTH_LINKS(Version);

class Links : public reader_test {};

TEST_P(Links, ReaderThatStopsMidAnswerEndsTheExchange)
{
    // One time-out case per link: 5000 ms on serial, 8000 ms for the first USB report.
    env.reader.inject(on_usb() ? sim::fault{sim::fault_kind::no_answer}
                               : sim::fault{sim::fault_kind::cut_short, 0, 9});
    char text[32] = "untouched";
    EXPECT_EQ(qx_getver(handle, text), -1);
    EXPECT_STREQ(text, "untouched");
    // The fault was used up by the first call, so the same handle works again without being closed
    // and reopened.
    EXPECT_EQ(qx_getver(handle, text), 0);
}

TEST_P(Links, CharactersLeftOnTheLineBeforeACommandAreThrownAway)
{
    // The reader sends its answer, and later a copy of it, as a late answer to a command the host
    // has given up on would come. The next command must get its own answer, not that copy.
    auto& core = env.reader.module<sim::reader_core>();
    // The two versions differ on purpose: 01 now and 02 for the later command. If the stale copy
    // were taken as the answer, the text would read 01.
    core.version = {0x01};
    env.reader.inject({sim::fault_kind::trailing, 0, 0, 20});
    char text[16];
    ASSERT_EQ(qx_getver(handle, text), 0);
    EXPECT_STREQ(text, "01");
    // Waits at most 500 x 10 ms, about five seconds, for the copy to leave the reader. The
    // assertion after it is needed, since without a late copy the test would pass without having
    // checked anything.
    for (int i = 0; i < 500 && env.reader.late_characters_sent() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(env.reader.late_characters_sent(), 0u) << "the late copy never went out";
    // Give the line a moment to deliver it to the host's side.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    core.version = {0x02};
    ASSERT_EQ(qx_getver(handle, text), 0);
    EXPECT_STREQ(text, "02");
}

KORVEL_ON_BOTH_LINKS(Links);

TEST(SerialPorts, PortNumbersNameComPortsAndSetTheBaudRate)
{
    virtual_reader_env env;
    // A port number n names COM n + 1, so 0 is COM1 and 118 is COM119. Numbers 100 to 117 belong
    // to USB, which is why the cases sit on both sides of that gap.
    const struct {
        int32_t port;
        int com;
        uint32_t baud;
    } cases[] = {{0, 1, 9600}, {99, 100, 19200}, {118, 119, 115200}};
    for (const auto& c : cases) {
        env.map_com(c.com);
        const int32_t handle = qx_init(c.port, c.baud);
        ASSERT_GT(handle, 0) << c.port;
        // The values 180 to 197 are the USB handles, so a serial handle must lie outside them for
        // a call to know which link it is meant for.
        EXPECT_FALSE(handle >= 180 && handle <= 197);
        EXPECT_EQ(env.pty->line_speed(), c.baud);
        EXPECT_EQ(qx_exit(handle), 0);
    }
}

TEST(SerialPorts, HeldPortIsRefused)
{
    // Windows' serial driver admits one open handle per port; Wine does not refuse a second open.
    if (running_under_wine()) GTEST_SKIP() << "Wine does not refuse a second open of a COM device";
    virtual_reader_env env;
    const int32_t first = env.open(link_kind::serial);
    ASSERT_GT(first, 0);
    // The held port is tried by device path and by port number, as both ways must run into the
    // same refusal. No request may reach the reader through them.
    EXPECT_EQ(QX_init_comm(env.pty->device_path().c_str(), 115200), -1);
    EXPECT_EQ(qx_init(serial_port_number, 115200), -1);
    EXPECT_TRUE(env.reader.commands().empty());
    EXPECT_EQ(qx_exit(first), 0);
}

TEST(SerialPorts, ClosingTwiceAndUnknownHandles)
{
    virtual_reader_env env;
    const int32_t first = env.open(link_kind::serial);
    ASSERT_GT(first, 0);
    EXPECT_EQ(QX_exit_comm(first), 0);
    // A second close of a serial handle gives -1, like a handle that was never given out; USB
    // handles give -36 in that case.
    EXPECT_EQ(QX_exit_comm(first), -1);
    char text[32] = "untouched";
    EXPECT_EQ(qx_getver(first, text), -1);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(qx_exit(12345), -1);

    // The port is free again.
    const int32_t second = QX_init_comm(env.pty->device_path().c_str(), 115200);
    EXPECT_GT(second, 0);
    EXPECT_EQ(qx_exit(second), 0);
}

TEST(SerialPorts, TwoReadersAtOnceEachHaveTheirOwnHandle)
{
    virtual_reader_env env;
    // Declared before its line, so the line, which uses the reader, is destroyed first at the end
    // of the test.
    sim::virtual_reader second_reader;
#ifdef _WIN32
    serial_line second_line(second_reader, 10);  // COM10
#else
    serial_line second_line(second_reader);
#endif
    const int32_t first = env.open(link_kind::serial);
    const int32_t second = QX_init_comm(second_line.device_path().c_str(), 115200);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    // Drops whatever the opening put in the log, so that the beep is the only command compared
    // below.
    second_reader.clear_log();

    // The two beeps carry different values. If the handles were mixed up, each reader would log
    // the other's number.
    ASSERT_EQ(qx_beep(first, 1), 0);
    ASSERT_EQ(qx_beep(second, 2), 0);
    EXPECT_EQ(env.reader.commands(), (std::vector<sim::recorded_command>{{0x21, {0x00, 0x01}}}));
    EXPECT_EQ(second_reader.commands(), (std::vector<sim::recorded_command>{{0x21, {0x00, 0x02}}}));

    // A port opened again gets a handle of its own; the closed one stays dead.
    ASSERT_EQ(qx_exit(first), 0);
    const int32_t again = env.open(link_kind::serial);
    ASSERT_GT(again, 0);
    // A closed serial handle isn't given out again at the next open. Code still holding the old
    // value therefore gets -1 instead of talking to the newly opened port.
    EXPECT_NE(again, first);
    EXPECT_NE(again, second);
    char text[32] = "untouched";
    EXPECT_EQ(qx_getver(first, text), -1);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(qx_getver(again, text), 0);
    EXPECT_EQ(qx_exit(again), 0);
    EXPECT_EQ(qx_exit(second), 0);
}

TEST(SerialPorts, ReaderThatDoesNotAnswerIsNotOpened)
{
    virtual_reader_env env;
    env.reader.inject({sim::fault_kind::no_answer});
    // Opening a serial port sends the version request 0x60 and succeeds only if it is answered.
    // The log shows a single request, so there is no second attempt.
    EXPECT_EQ(qx_init(serial_port_number, 115200), -1);
    ASSERT_EQ(env.reader.commands().size(), 1u);
    EXPECT_EQ(env.reader.commands()[0].code, 0x60);
    // The failed open closed the port again.
    const int32_t handle = qx_init(serial_port_number, 115200);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(qx_exit(handle), 0);
}

TEST(SerialPorts, MissingDevicesAndNonTerminalsAreRefused)
{
    EXPECT_EQ(QX_init_comm("/nonexistent/tty", 115200), -1);
    // /dev/null exists and can be opened, but it isn't a terminal, so finding the path isn't
    // enough for success.
    EXPECT_EQ(QX_init_comm("/dev/null", 115200), -1);
    EXPECT_EQ(QX_init_comm(nullptr, 115200), -1);
}

TEST(UsbPorts, EveryUsbPortNumberOpensTheSameReaderWithoutSendingAnything)
{
    virtual_reader_env env;
    // The handle is the port number plus 80: 100 gives 180 and 117 gives 197. Unlike a serial
    // open, this one doesn't ask for the version, so success doesn't show that the reader answers.
    const int32_t first = qx_init(100, 0);
    const int32_t last = qx_init(117, 0);
    EXPECT_EQ(first, 180);
    EXPECT_EQ(last, 197);
    EXPECT_TRUE(env.reader.commands().empty());
    char text[32];
    EXPECT_EQ(qx_getver(first, text), 0);
    EXPECT_EQ(qx_getver(last, text), 0);
    EXPECT_EQ(env.reader.commands().size(), 2u);
    EXPECT_EQ(qx_exit(first), 0);
    EXPECT_EQ(qx_exit(last), 0);
}

TEST(UsbPorts, ClosingTwiceThenReopening)
{
    virtual_reader_env env;
    const int32_t handle = qx_init(105, 0);
    ASSERT_EQ(handle, 185);
    EXPECT_EQ(qx_exit(handle), 0);
    EXPECT_EQ(QX_exit_comm(handle), -36);
    char text[32] = "untouched";
    EXPECT_EQ(qx_getver(handle, text), -1);
    EXPECT_STREQ(text, "untouched");
    // The handle follows from the port number, so reopening 105 brings back 185 and the old
    // variable becomes valid again. Serial handles behave differently and aren't reused.
    EXPECT_EQ(qx_init(105, 0), 185);
    EXPECT_EQ(qx_getver(handle, text), 0);
    EXPECT_EQ(qx_exit(handle), 0);
}

TEST(UsbPorts, UnusableDevicesGiveMinus39)
{
    virtual_reader_env env;
    // The length includes the report id, so 1 leaves no room for payload and the device can't
    // carry a frame.
    env.reader.usb_input_report_length = 1;
    EXPECT_EQ(qx_init(100, 0), -39);
    // Puts the usable length back first, so that the product id is the only reason for the next
    // refusal.
    env.reader.usb_input_report_length = 65;
    env.reader.usb_product_id = 0x7004;
    EXPECT_EQ(qx_init(100, 0), -39);
    set_environment("KORVEL_VIRTUAL_USB", "/tmp/korvel-no-such-reader.sock");
    EXPECT_EQ(qx_init(100, 0), -39);
}

// The virtual reader over TCP: the same reports as over a Unix socket; an address that names no
// listening reader, or is not an address at all, opens nothing.
TEST(UsbPorts, VirtualReaderOverTcp)
{
    virtual_reader_env env;
    // Port 0 lets the system pick a free port. The address to connect to must therefore be read
    // back from the transport and not taken from this string.
    sim::usb_transport tcp(env.reader, "tcp:127.0.0.1:0");
    set_environment("KORVEL_VIRTUAL_USB", tcp.address());
    env.reader.usb_input_report_length = 9;
    const int32_t handle = qx_init(100, 0);
    ASSERT_EQ(handle, 180);
    char text[32];
    ASSERT_EQ(qx_getver(handle, text), 0);
    // Reports of a report id and 8 payload bytes, filler after the frame.
    const std::vector<std::vector<uint8_t>> reports = {bytes_of(std::string("\0Q&X00046", 9)),
                                                       bytes_of(std::string("\0"
                                                                            "060\0\0\0\0\0",
                                                                            9))};
    // The 11-character frame fills the first report with 8 characters and puts 3 in the second,
    // followed by 5 zeros. The explicit length 9 keeps the embedded zeros, and the split literal
    // stops "\0" from swallowing the digits 06 as an octal escape.
    EXPECT_EQ(env.reader.usb_reports(), reports);
    EXPECT_EQ(qx_exit(handle), 0);

    const std::string port = tcp.address().substr(tcp.address().rfind(':') + 1);
    const std::string closed_port = std::to_string(sim::listen_tcp({"127.0.0.1", 0}).second);
    // Many of these contain the port of the reader that is really listening. A parser that skipped
    // a space, ignored a trailing x or accepted upper case would connect and fail the test.
    for (const std::string& address : std::vector<std::string>{
             "tcp:", "tcp:127.0.0.1", "tcp:127.0.0.1:", "tcp::" + port, "tcp:127.0.0.1:0",
             "tcp:127.0.0.1:65536", "tcp:127.0.0.1:" + port + "x", "tcp:127.0.0.1:-" + port,
             "tcp:[::1:" + port, "tcp:127.0.0.1: " + port, "tcp:no-such-host.invalid:" + port,
             "TCP:127.0.0.1:" + port, "tcp:127.0.0.1:" + closed_port}) {
        set_environment("KORVEL_VIRTUAL_USB", address);
        EXPECT_EQ(qx_init(100, 0), -39) << address;
    }
    // The failed opens must not leave 180 marked as open, and the one command in the log is the
    // version request made before them.
    EXPECT_EQ(qx_exit(180), -36);
    EXPECT_EQ(env.reader.commands().size(), 1u);
}

TEST(UsbPorts, ReportLengthsNoReaderHasAreRefusedAtOpen)
{
    virtual_reader_env env;
    const struct {
        uint32_t report_length;
        // 4096 is the largest report length accepted and 4097 the first one refused; both are
        // counted with the report id.
        int32_t result;
    } cases[] = {{4096, 180}, {4097, -39}, {65535, -39}};
    for (const auto& c : cases) {
        env.reader.usb_input_report_length = c.report_length;
        EXPECT_EQ(qx_init(100, 0), c.result) << c.report_length;
        // A refused open leaves no handle to use or close.
        if (c.result < 0) continue;
        char text[32];
        EXPECT_EQ(qx_getver(180, text), 0) << c.report_length;
        EXPECT_EQ(qx_exit(180), 0);
    }
}

TEST(UsbPorts, ReaderThatHangsUpEndsTheExchangeAndCanBeOpenedAgain)
{
    virtual_reader_env env;
    const int32_t handle = env.open(link_kind::usb);
    ASSERT_EQ(handle, 180);
    env.reader.inject({sim::fault_kind::hang_up});
    char text[32] = "untouched";
    EXPECT_EQ(qx_getver(handle, text), -1);
    EXPECT_STREQ(text, "untouched");
    // The handle stays open though its device is gone, so calls fail until it is closed and opened
    // again. Closing it still gives 0.
    EXPECT_EQ(qx_getver(handle, text), -1);  // the device is gone
    EXPECT_EQ(qx_exit(handle), 0);
    ASSERT_EQ(qx_init(100, 0), 180);
    EXPECT_EQ(qx_getver(handle, text), 0);
    EXPECT_EQ(qx_exit(handle), 0);
}

// Frames travel in reports of L payload bytes after a report id of 0, with filler after the frame.
class UsbReports : public ::testing::TestWithParam<uint32_t> {};

TEST_P(UsbReports, FramesAreCutIntoWholeReports)
{
    virtual_reader_env env;
    env.reader.usb_input_report_length = GetParam();
    // The answer is 2 x 12 + 11 = 35 characters, so it needs several reports at the smaller sizes
    // and the library has to join them.
    env.reader.module<sim::reader_core>().version.assign(12, 0x42);  // a 35-character answer
    const int32_t handle = qx_init(100, 0);
    ASSERT_EQ(handle, 180);
    char text[32];
    ASSERT_EQ(qx_getver(handle, text), 0);
    EXPECT_EQ(std::string(text), "424242424242424242424242");

    const uint32_t L = GetParam() - 1;
    const auto reports = env.reader.usb_reports();
    // Divides the 11 frame characters by the payload size and rounds up: 64 gives 1 report, 8
    // gives 2, 7 gives 2 and 1 gives 11.
    ASSERT_EQ(reports.size(), (11 + L - 1) / L);
    std::string sent;
    for (const auto& r : reports) {
        ASSERT_EQ(r.size(), L + 1);
        EXPECT_EQ(r[0], 0);
        // Leaves out the report id, so that the joined payloads must read as the frame followed
        // only by zeros.
        sent.append(r.begin() + 1, r.end());
    }
    EXPECT_EQ(sent.substr(0, 11), "Q&X00046060");
    EXPECT_EQ(sent.substr(11), std::string(sent.size() - 11, '\0'));
    EXPECT_EQ(qx_exit(handle), 0);
}

// These lengths include the report id. 65 holds the whole request in one report, 9 and 8 split it
// unevenly, and 2 carries one character per report.
INSTANTIATE_TEST_SUITE_P(payloads, UsbReports, ::testing::Values(65u, 9u, 2u, 8u));

TEST(UsbPorts, RefusedFeatureReportFailsTheExchange)
{
    virtual_reader_env env;
    const int32_t handle = qx_init(100, 0);
    env.reader.usb_refuse_features = true;
    char text[32] = "untouched";
    // A refused report ends the call with -1 and leaves the output alone. The handle survives:
    // once the reader accepts reports again, the next call works without reopening.
    EXPECT_EQ(qx_getver(handle, text), -1);
    EXPECT_STREQ(text, "untouched");
    env.reader.usb_refuse_features = false;
    EXPECT_EQ(qx_getver(handle, text), 0);
    EXPECT_EQ(qx_exit(handle), 0);
}

}  // namespace

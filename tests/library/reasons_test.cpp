// The reasons a caller can ask for: how each handle's last exchange ended (kind, reader status,
// system error, characters received, text) and why the last open failed. The classic functions'
// results are the same as without them.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "sim/cards/m1_card.h"
#include "sim/cards/sle4442.h"
#include "tests/support/environment.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;

// The first call passes no buffer and learns the length, which does not count the NUL; the second
// fetches the text into a buffer one larger and must report the same length. The resize then drops
// the NUL so that the result compares equal to plain strings. EXPECT is used because ASSERT cannot
// return from a function with a result.
std::string reason_text(int32_t handle)
{
    const int32_t n = qx_last_reason_text(handle, nullptr, 0);
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    EXPECT_EQ(qx_last_reason_text(handle, text.data(), static_cast<uint32_t>(text.size())), n);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// No handle is involved, since a failed open yields none to ask with.
std::string open_device()
{
    char text[256];
    qx_last_open_device(text, sizeof text);
    return text;
}

std::string open_message()
{
    char text[256];
    qx_last_open_message(text, sizeof text);
    return text;
}

// The state of a handle whose last exchange succeeded, and also of one that has just been opened.
// A reader status of 0 means success, while -1 stands for no status at all.
void expect_cleared(int32_t handle)
{
    EXPECT_EQ(qx_last_reason(handle), QX_REASON_OK);
    EXPECT_EQ(qx_last_reader_status(handle), 0);
    EXPECT_EQ(qx_last_system_error(handle), 0);
    EXPECT_EQ(reason_text(handle), "ok");
}

// Adds nothing to the base; it gives these tests a suite name of their own to be run on each link.
class Reasons : public reader_test {};

TEST_P(Reasons, EachFaultOfTheAnswerIsReportedAndTheNextSuccessClearsIt)
{
    using sim::fault_kind;
    // Just the first row has a reader status to report. In the others the answer itself was
    // unusable, so the status is -1. Odd and oversized lengths share one text.
    const struct {
        sim::fault f;
        int32_t kind;
        int32_t status;
        const char* text;
    } cases[] = {
        {{fault_kind::status, 0x05},
         QX_REASON_READER_STATUS,
         5,
         "reader status 0x05 to command 0x60 (reader): the reader refused the command"},
        {{fault_kind::wrong_check},
         QX_REASON_BAD_CHECK_BYTE,
         -1,
         "the check byte of the answer to command 0x60 (reader) is wrong"},
        {{fault_kind::wrong_lead_in},
         QX_REASON_MALFORMED_ANSWER,
         -1,
         "malformed answer to command 0x60 (reader): no lead-in"},
        {{fault_kind::odd_length},
         QX_REASON_MALFORMED_ANSWER,
         -1,
         "malformed answer to command 0x60 (reader): a bad length field"},
        {{fault_kind::oversized_length},
         QX_REASON_MALFORMED_ANSWER,
         -1,
         "malformed answer to command 0x60 (reader): a bad length field"},
    };
    for (const auto& c : cases) {
        env.reader.inject(c.f);
        char version[32] = "untouched";
        EXPECT_EQ(qx_getver(handle, version), -1);
        // The failed call must leave the caller's version buffer alone.
        EXPECT_STREQ(version, "untouched");
        EXPECT_EQ(qx_last_reason(handle), c.kind) << c.text;
        EXPECT_EQ(qx_last_reader_status(handle), c.status) << c.text;
        // The link did its work and the answer was at fault, so there is no system error.
        EXPECT_EQ(qx_last_system_error(handle), 0) << c.text;
        EXPECT_EQ(reason_text(handle), c.text);
        // Asking twice changes nothing.
        EXPECT_EQ(qx_last_reason(handle), c.kind);
        // The fault was used up by the failed call, so this one succeeds and must wipe kind,
        // status and text together.
        ASSERT_EQ(qx_getver(handle, version), 0);
        expect_cleared(handle);
    }
}

TEST_P(Reasons, StatusIsExplainedForTheCommandsFamily)
{
    // The same kind of failure, the caller can now tell apart: a wrong PSC, a locked card, a block
    // outside the authenticated sector.
    auto& sle4442 = env.reader.module<sim::sle4442_card>();
    // The card's PSC is set here so that the three 0x99 bytes are certain to be wrong.
    sle4442.psc = {0x11, 0x22, 0x33};
    const uint8_t wrong[3] = {0x99, 0x99, 0x99};
    EXPECT_EQ(qx_checkpass_sle4442(handle, wrong), -1);
    EXPECT_EQ(qx_last_reason(handle), QX_REASON_READER_STATUS);
    EXPECT_EQ(qx_last_reader_status(handle), 0x66);
    EXPECT_EQ(reason_text(handle), "reader status 0x66 to command 0xA9 (SLE4442 card): wrong PSC");
    // Presents the wrong PSC until the status is no longer 0x66, so the test need not know how
    // many tries the card allows. The checks below then make sure that it stopped because the card
    // locked.
    while (qx_checkpass_sle4442(handle, wrong) == -1 && qx_last_reader_status(handle) == 0x66) {}
    EXPECT_EQ(qx_last_reader_status(handle), 0x67);
    EXPECT_EQ(reason_text(handle),
              "reader status 0x67 to command 0xA9 (SLE4442 card): the card is locked (no PSC tries left)");

    const uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t serial[4];
    // Selecting and authenticating must both succeed first. Otherwise the read could fail for a
    // different reason than the sector.
    ASSERT_EQ(qx_card(handle, 1, serial), 0);
    ASSERT_EQ(qx_authentication_pass(handle, 0, 4, key), 0);
    uint8_t block[16];
    EXPECT_EQ(qx_read(handle, 8, block), -1);
    EXPECT_EQ(qx_last_reader_status(handle), 0x09);
    // The same code can be explained by the kind of card, because the text is chosen from the
    // command as well as from the status.
    EXPECT_EQ(reason_text(handle),
              "reader status 0x09 to command 0x48 (M1 card): block outside the authenticated sector");
}

TEST_P(Reasons, LinkFailuresSayWhatTheLinkSaw)
{
    // One time-out per link: 5000 ms on serial, 8000 ms for the first USB report.
    env.reader.inject(on_usb() ? sim::fault{sim::fault_kind::no_answer}
                               : sim::fault{sim::fault_kind::cut_short, 0, 9});
    char version[32];
    EXPECT_EQ(qx_getver(handle, version), -1);
    // Silence and an answer that breaks off have the same kind; the number of characters received
    // tells them apart.
    EXPECT_EQ(qx_last_reason(handle), QX_REASON_NO_ANSWER);
    EXPECT_EQ(qx_last_reader_status(handle), -1);
    // The fault lets nine characters through on serial and nothing on USB, and the same number
    // must appear in the text.
    const int32_t received = on_usb() ? 0 : 9;
    EXPECT_EQ(qx_last_received(handle), received);
    EXPECT_EQ(reason_text(handle), "no answer to command 0x60 (reader) within the time-out (" +
                                       std::to_string(received) + " characters came)");

    // A failure found before any exchange (a length the function refuses) leaves the reason of the
    // last exchange.
    std::vector<uint8_t> data(5000);
    // 5000 bytes are more than the 4088 an EEPROM write takes, so the call fails without an
    // exchange.
    EXPECT_EQ(qx_swr_eeprom(handle, 0, 5000, data.data()), -1);
    EXPECT_EQ(qx_last_reason(handle), QX_REASON_NO_ANSWER);
}

TEST_P(Reasons, HandlesDoNotSeeEachOthersReasons)
{
    // The second handle uses the opposite link but reaches the same virtual reader.
    const int32_t other = env.open(on_usb() ? link_kind::serial : link_kind::usb);
    ASSERT_GT(other, 0);
    char version[32];
    ASSERT_EQ(qx_getver(other, version), 0);
    // The fault belongs to the reader, not to a handle, and strikes the next exchange. The other
    // handle must therefore finish its own call first.
    env.reader.inject({sim::fault_kind::status, 0x05});
    EXPECT_EQ(qx_getver(handle, version), -1);
    EXPECT_EQ(qx_last_reason(handle), QX_REASON_READER_STATUS);
    expect_cleared(other);
    EXPECT_EQ(qx_exit(other), 0);
}

KORVEL_ON_BOTH_LINKS(Reasons);

TEST(ReasonsOfHandles, ClosedAndUnknownHandlesAreNotOpen)
{
    virtual_reader_env env;
    for (const link_kind link : {link_kind::serial, link_kind::usb}) {
        const int32_t handle = env.open(link);
        ASSERT_GT(handle, 0);
        expect_cleared(handle);
        ASSERT_EQ(qx_exit(handle), 0);
        char version[32];
        EXPECT_EQ(qx_getver(handle, version), -1);
        // A closed handle can still be asked for its reason, and the answer is no longer the ok it
        // gave before closing.
        EXPECT_EQ(qx_last_reason(handle), QX_REASON_NOT_OPEN);
        EXPECT_EQ(reason_text(handle), "the handle is not open; nothing was sent");
    }
    // A number that was never opened gets the same reason as a closed handle. Its reader status is
    // -1, not the 0 of a success.
    EXPECT_EQ(qx_last_reason(12345), QX_REASON_NOT_OPEN);
    EXPECT_EQ(qx_last_reader_status(12345), -1);
}

TEST(ReasonsOfHandles, UsbWriteRefusedAndDeviceGone)
{
    virtual_reader_env env;
    const int32_t handle = env.open(link_kind::usb);
    char version[32];
    // Unlike an injected fault, this switch stays on until it is cleared. It has to be off before
    // the next step, or the refused write would come before the hang-up.
    env.reader.usb_refuse_features = true;
    EXPECT_EQ(qx_getver(handle, version), -1);
    EXPECT_EQ(qx_last_reason(handle), QX_REASON_WRITE_FAILED);
    env.reader.usb_refuse_features = false;
    env.reader.inject({sim::fault_kind::hang_up});
    EXPECT_EQ(qx_getver(handle, version), -1);
    EXPECT_EQ(qx_last_reason(handle), QX_REASON_DEVICE_GONE);
    // Searching from the end with position 0 can match just at the start, so this compares the
    // beginning of the text and leaves the rest open.
    EXPECT_EQ(reason_text(handle).rfind("the device is gone during command 0x60 (reader)", 0), 0u)
        << reason_text(handle);
    // Closing must still succeed although the device has gone.
    EXPECT_EQ(qx_exit(handle), 0);
}

TEST(ReasonTexts, AreCutToTheBufferAndGiveTheirWholeLength)
{
    const std::string whole = "the handle is not open; nothing was sent";
    char text[8];
    std::fill(std::begin(text), std::end(text), 'x');
    // A size of 5 leaves room for four characters and the NUL, yet the result is the full length
    // of 40. A caller can detect a cut text by comparing the two.
    EXPECT_EQ(qx_last_reason_text(12345, text, 5), static_cast<int32_t>(whole.size()));
    EXPECT_EQ(std::string(text, 5), std::string("the ") + '\0');
    EXPECT_EQ(text[5], 'x');
    // A size of zero writes nothing, not even a NUL, so the t from the call before is still there.
    EXPECT_EQ(qx_last_reason_text(12345, text, 0), static_cast<int32_t>(whole.size()));
    EXPECT_EQ(text[0], 't');
}

TEST(OpenFailures, DeviceTriedAndTheSystemsMessage)
{
    if (running_under_wine()) GTEST_SKIP() << "device paths and messages are Linux's here";
    EXPECT_EQ(QX_init_comm("/nonexistent/tty", 115200), -1);
    EXPECT_EQ(open_device(), "/nonexistent/tty");
    EXPECT_EQ(open_message(), "No such file or directory");
    EXPECT_EQ(qx_last_open_system_error(), ENOENT);

    // The path exists and is no serial device, which is the library's own finding. The system
    // error must therefore be 0 and not the ENOENT of the failure before.
    EXPECT_EQ(QX_init_comm("/dev/null", 115200), -1);
    EXPECT_EQ(open_device(), "/dev/null");
    EXPECT_EQ(open_message(), "not a serial device");
    EXPECT_EQ(qx_last_open_system_error(), 0);

    virtual_reader_env env;
    const int32_t first = env.open(link_kind::serial);
    ASSERT_GT(first, 0);
    // A successful open leaves the last failure as it was.
    EXPECT_EQ(open_device(), "/dev/null");
    // The first handle still holds the device, so a second open of the same path is refused.
    EXPECT_EQ(QX_init_comm(env.pty->device_path().c_str(), 115200), -1);
    EXPECT_EQ(open_device(), env.pty->device_path());
    EXPECT_EQ(open_message(), "in use by another program");
    EXPECT_EQ(qx_last_open_system_error(), EWOULDBLOCK);
    // The port must be free again before the next open, which would otherwise fail as in use and
    // not get as far as the version request.
    EXPECT_EQ(qx_exit(first), 0);

    // An open asks the reader for its version, and that is the exchange this fault strikes.
    env.reader.inject({sim::fault_kind::status, 0x05});
    EXPECT_EQ(QX_init_comm(env.pty->device_path().c_str(), 115200), -1);
    EXPECT_EQ(open_message(), "the port opened, but the reader did not answer the version request");

    // The simulated device now has a product number other than the expected 7003. This failure has
    // its own code, -39, and names USB instead of a path.
    env.reader.usb_product_id = 0x7004;
    EXPECT_EQ(qx_init(100, 0), -39);
    EXPECT_EQ(open_device(), "USB");
    EXPECT_EQ(open_message(), "no usable reader with vendor 0471 and product 7003");
}

}  // namespace

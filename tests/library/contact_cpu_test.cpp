// Contact CPU and SAM cards through the public interface against the virtual reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/cards/contact_cpu_cards.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;
using bytes = std::vector<uint8_t>;

// Runs the contact-card functions against the slots of the virtual reader and compares the result,
// the command the reader logged and the caller's buffers. A test sets up a card through cards();
// before an APDU the card must be reset, which power_user_card does. Buffers start out filled with
// 0xEE, 'x' or "keep", so that a byte written too far, or written by a failing call, shows up. The
// failures tested here come back as -1.
class ContactCpu : public reader_test {
protected:
    sim::contact_cpu_cards& cards() { return env.reader.module<sim::contact_cpu_cards>(); }

    // Puts a card with this ATR in the user slot and powers it up.
    void power_user_card(bytes atr)
    {
        cards().insert(0, std::move(atr));
        uint8_t length = 0, flag = 0;
        uint8_t scratch[64];
        ASSERT_EQ(qx_cpureset(handle, 0, 0, 0, &length, scratch, &flag), 0);
        // The reset itself was logged too. Clearing it lets only_command() and sent() see just
        // what the test sends afterwards.
        env.reader.clear_log();
    }
};

TEST_P(ContactCpu, CardChoiceIsSentAsGivenAndUnknownSlotsFail)
{
    EXPECT_EQ(qx_setcpu(handle, 0x01), 0);
    EXPECT_EQ(only_command(), (sim::recorded_command{0x30, {0x01}}));
    EXPECT_EQ(cards().chosen, 0x01);
    EXPECT_EQ(qx_setcpu(handle, 0x77), -1);
    // A refused choice does not disturb the earlier one: slot choice 0x01 stays in force.
    EXPECT_EQ(cards().chosen, 0x01);
}

TEST_P(ContactCpu, ResetSendsItsThreeBytesAndHandsBackTheAtr)
{
    cards().insert(0, {0x3B, 0x02, 0x14, 0x50});
    uint8_t length = 0xEE, flag = 0xEE;
    uint8_t atr[8];
    std::memset(atr, 0xEE, sizeof atr);
    ASSERT_EQ(qx_cpureset(handle, 0x03, 0x01, 0x02, &length, atr, &flag), 0);
    EXPECT_EQ(only_command(), (sim::recorded_command{0x31, {0x03, 0x01, 0x02}}));
    EXPECT_EQ(length, 4);
    // The fifth byte lies just past the four-byte ATR and must keep its 0xEE.
    EXPECT_EQ(bytes(atr, atr + 5), (bytes{0x3B, 0x02, 0x14, 0x50, 0xEE}));
    EXPECT_EQ(flag, 0);
}

TEST_P(ContactCpu, ProtocolFlagFollowsTheFirstTdByte)
{
    // The high half of the second byte announces TA1 (0x10), TB1 (0x20), TC1 (0x40) and TD1
    // (0x80), in that order from index 2. For 0xD8 these are TA1, TC1 and TD1, so TD1 is at index
    // 4; its value 0x81 has a low half of 1 and the flag is 1. Other protocols, T=14 included,
    // give 0.
    const struct {
        bytes atr;
        uint8_t flag;
    } cases[] = {
        {{0x3B, 0x80, 0x01}, 1},                    // only TD1, T=1
        {{0x3B, 0x90, 0x11, 0x81}, 1},              // TA1 then TD1
        {{0x3B, 0x80, 0x00}, 0},                    // TD1 names T=0
        {{0x3B, 0x80}, 0},                          // too short to hold TD1
        {{0x3B, 0x01}, 0},                          // two bytes: no look at T0
        {{0x3B, 0xF0, 0x11, 0x22, 0x33}, 0},        // TD1 announced past the end
        {{0x3B, 0xF0, 0x11, 0x22, 0x33, 0x91}, 1},  // TA1, TB1, TC1, then TD1 = T=1
        {{0x3B, 0x70, 0x11, 0x22, 0x01}, 0},        // no TD1: byte 4 is historical
        {{0x3B, 0x80, 0x0E}, 0},                    // T=14
        {{0x3B, 0xD8, 0x18, 0x00, 0x81, 0x31}, 1},  // TA1, TC1, TD1
    };
    for (const auto& c : cases) {
        cards().insert(0, c.atr);
        // The flag starts at 0xEE, so the cases that expect 0 also show that it was written.
        uint8_t length = 0, flag = 0xEE;
        uint8_t atr[64];
        ASSERT_EQ(qx_cpureset(handle, 0, 0, 0, &length, atr, &flag), 0);
        EXPECT_EQ(flag, c.flag) << ::testing::PrintToString(c.atr);
        EXPECT_EQ(length, c.atr.size());
    }
}

TEST_P(ContactCpu, TheDefaultSamSpeaksT1AndTheUserCardT0)
{
    uint8_t length = 0, flag = 0xEE;
    uint8_t atr[64];
    ASSERT_EQ(qx_cpureset(handle, 3, 1, 3, &length, atr, &flag), 0);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(qx_setcpu(handle, 1), 0);
    // The same reset now reaches another card: the slot is not a separate argument but comes from
    // the last qx_setcpu. Before that call it was the user card that answered.
    ASSERT_EQ(qx_cpureset(handle, 3, 1, 3, &length, atr, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(length, 17);
}

TEST_P(ContactCpu, FailedResetLeavesEveryOutput)
{
    cards().slots[0].present = false;
    uint8_t length = 0xEE, flag = 0xEE;
    uint8_t atr[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    char text[8] = "keep";
    // With the slot empty, both the byte and the text form must fail without touching length, flag
    // or answer.
    EXPECT_EQ(qx_cpureset(handle, 0, 0, 0, &length, atr, &flag), -1);
    EXPECT_EQ(qx_cpureset_hex(handle, 0, 0, 0, &length, text, &flag), -1);
    EXPECT_EQ(length, 0xEE);
    EXPECT_EQ(flag, 0xEE);
    EXPECT_EQ(atr[0], 0xEE);
    EXPECT_STREQ(text, "keep");
}

TEST_P(ContactCpu, ReplyLongerThanAnyAtrIsRefused)
{
    // 33 bytes is the longest ATR; a caller's 33-byte buffer must never be overrun.
    bytes longest(33, 0x11);
    longest[0] = 0x3B;
    cards().insert(0, longest);
    uint8_t length = 0, flag = 0;
    uint8_t atr[34];
    std::memset(atr, 0xEE, sizeof atr);
    ASSERT_EQ(qx_cpureset(handle, 0, 0, 0, &length, atr, &flag), 0);
    EXPECT_EQ(length, 33);
    // All 33 bytes were copied and the guard byte behind them is intact.
    EXPECT_EQ(atr[33], 0xEE);

    // One byte more is refused as a whole, not cut to 33. The text buffer could hold the 68
    // characters and a NUL, so the refusal comes from the length limit and not from lack of room.
    bytes too_long(34, 0x11);
    cards().insert(0, too_long);
    length = 0xEE;
    std::memset(atr, 0xEE, sizeof atr);
    char text[80] = "keep";
    EXPECT_EQ(qx_cpureset(handle, 0, 0, 0, &length, atr, &flag), -1);
    EXPECT_EQ(qx_cpureset_hex(handle, 0, 0, 0, &length, text, &flag), -1);
    EXPECT_EQ(length, 0xEE);
    EXPECT_EQ(atr[0], 0xEE);
    EXPECT_STREQ(text, "keep");
}

TEST_P(ContactCpu, ResetHexWritesTwoCharactersAByteAndANul)
{
    cards().insert(0, {0x3B, 0x80, 0x01, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0xF0});
    char text[32];
    std::memset(text, 'x', sizeof text);
    uint8_t length = 0, flag = 0;
    ASSERT_EQ(qx_cpureset_hex(handle, 3, 1, 3, &length, text, &flag), 0);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(flag, 1);
    EXPECT_STREQ(text, "3B80010A1B2C3D4E5FF0");
    // Ten bytes make 20 characters with the NUL at index 20, so index 21 is the first that must
    // stay untouched.
    EXPECT_EQ(text[21], 'x');
    EXPECT_EQ(only_command(), (sim::recorded_command{0x31, {0x03, 0x01, 0x03}}));
}

TEST_P(ContactCpu, ApduParametersAreSelectorLengthAndTheApdu)
{
    power_user_card({0x3B, 0x80, 0x01});
    uint8_t length = 0;
    uint8_t response[64];
    // An empty APDU is still sent, as the selector and a count of zero; the null pointer is
    // allowed with length 0.
    ASSERT_EQ(qx_cpuapdu(handle, 0x07, 0, nullptr, &length, response, 0), 0);
    EXPECT_EQ(only_command(), (sim::recorded_command{0x32, {0x07, 0x00}}));
    EXPECT_EQ(length, 2);
    EXPECT_EQ(bytes(response, response + 2), (bytes{0x6D, 0x00}));

    env.reader.clear_log();
    const uint8_t select[5] = {0x00, 0xA4, 0x04, 0x00, 0x00};
    // The last argument changes from 0 to 0x55, yet the command holds only the selector, the count
    // 5 and the five APDU bytes.
    ASSERT_EQ(qx_cpuapdu(handle, 0x07, 5, select, &length, response, 0x55), 0);
    EXPECT_EQ(only_command(), (sim::recorded_command{0x32, {0x07, 0x05, 0x00, 0xA4, 0x04, 0x00, 0x00}}));
}

TEST_P(ContactCpu, StatusSixtyOneComesBackAsItIsWithoutGetResponse)
{
    // The T=0 user card keeps its answer for GET RESPONSE; the library sends nothing more.
    power_user_card({0x3B, 0x00});
    const uint8_t select_file[7] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
    // The answer is keyed by the exact APDU. It has two data bytes before 90 00, and the 02 in the
    // status 61 02 below is that count.
    cards().slots[0].apdus.responses[bytes(select_file, select_file + 7)] = {0x11, 0x22, 0x90, 0x00};
    uint8_t length = 0;
    uint8_t response[64];
    ASSERT_EQ(qx_cpuapdu(handle, 0, 7, select_file, &length, response, 0), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(bytes(response, response + 2), (bytes{0x61, 0x02}));
    EXPECT_EQ(sent().size(), 1u);

    const uint8_t get_response[5] = {0x00, 0xC0, 0x00, 0x00, 0x02};
    // Fetching the kept answer is left to the caller, who asks for the two bytes announced by 61
    // 02.
    ASSERT_EQ(qx_cpuapdu(handle, 0, 5, get_response, &length, response, 0), 0);
    EXPECT_EQ(bytes(response, response + length), (bytes{0x11, 0x22, 0x90, 0x00}));
}

TEST_P(ContactCpu, ApduOnAnUnpoweredCardFailsAndLeavesTheOutputs)
{
    // The card is inserted but not reset, so it has no power; power_user_card would have done
    // both.
    cards().insert(0, {0x3B, 0x00});
    uint8_t length = 0xEE;
    uint8_t response[4] = {0xEE};
    char text[8] = "keep";
    const uint8_t apdu[1] = {0x00};
    EXPECT_EQ(qx_cpuapdu(handle, 0, 1, apdu, &length, response, 0), -1);
    EXPECT_EQ(qx_cpuapdu_hex(handle, 0, 1, "00", &length, text, 0), -1);
    EXPECT_EQ(length, 0xEE);
    EXPECT_EQ(response[0], 0xEE);
    EXPECT_STREQ(text, "keep");
}

TEST_P(ContactCpu, ApduHexConvertsOnlyTheGivenLengthAndRefusesBadDigits)
{
    // This ATR names T=1, so data and status arrive in one reply and no GET RESPONSE is needed.
    power_user_card({0x3B, 0x80, 0x01});
    cards().slots[0].apdus.responses[{0x00, 0xB0, 0x00, 0x00, 0x04}] = {0xDE, 0xAD, 0xBE, 0xEF, 0x90, 0x00};
    char text[32];
    std::memset(text, 'x', sizeof text);
    uint8_t length = 0;
    // Five bytes take the first ten digits; the ZZZZ behind them is not looked at. Lower-case
    // digits are accepted.
    ASSERT_EQ(qx_cpuapdu_hex(handle, 0x01, 5, "00b0000004ZZZZ", &length, text, 0), 0);
    EXPECT_EQ(only_command(), (sim::recorded_command{0x32, {0x01, 0x05, 0x00, 0xB0, 0x00, 0x00, 0x04}}));
    EXPECT_EQ(length, 6);
    EXPECT_STREQ(text, "DEADBEEF9000");
    EXPECT_EQ(text[13], 'x');

    env.reader.clear_log();
    std::memset(text, 'x', sizeof text);
    length = 0xEE;
    // The G falls within the ten digits that are needed, and the next call's text ends after four
    // of them. Both are found before anything is sent, so the log stays empty.
    EXPECT_EQ(qx_cpuapdu_hex(handle, 0x01, 5, "00B00G0004", &length, text, 0), -1);
    EXPECT_EQ(qx_cpuapdu_hex(handle, 0x01, 5, "00B0", &length, text, 0), -1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(length, 0xEE);
    EXPECT_EQ(text[0], 'x');
}

TEST_P(ContactCpu, AnyReaderStatusBecomesMinusOne)
{
    // 0x27 is 39, and negated it would look like the -39 of a closed USB handle; here it must
    // become -1 like the rest.
    for (const uint8_t status : {0x01, 0x27, 0x80, 0xFF}) {
        env.reader.inject({sim::fault_kind::status, status});
        EXPECT_EQ(qx_setcpu(handle, 0), -1) << int{status};
    }
}

KORVEL_ON_BOTH_LINKS(ContactCpu);

}  // namespace

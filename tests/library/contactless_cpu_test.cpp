// Contactless CPU cards through the public interface against the virtual reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/cards/contactless_cpu_card.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;
using bytes = std::vector<uint8_t>;
using sim::recorded_command;

// Covers activation (0x50), reset (0x51), blocks (0x52) and APDUs (0x54) of contactless cards,
// along with their text twins. A test sets the virtual card's data through card(), or uses
// answer_with to put a fixed reply in place of the reader's own. APDUs and blocks need an active
// card, so activate() comes first where they should succeed. The checks cover the logged command,
// the exact extent of what was written, and outputs left alone on failure.
class ContactlessCpu : public reader_test {
protected:
    sim::contactless_cpu_card& card() { return env.reader.module<sim::contactless_cpu_card>(); }

    void answer_with(uint8_t code, bytes data)
    {
        // The reply is captured by value because the handler runs after this function has
        // returned. It stays in place for later calls, so one setup can serve both the byte and
        // the text form.
        env.reader.replace_handler(code, [data](std::span<const uint8_t>) { return sim::answer{0, data}; });
    }

    void activate()
    {
        uint8_t length = 0;
        uint8_t answer[64];
        ASSERT_EQ(qx_pro_reset(handle, &length, answer), 0);
        // Takes the reset out of the log, so that only_command() finds the test's own command
        // alone.
        env.reader.clear_log();
    }
};

TEST_P(ContactlessCpu, ActivationDropsTheReplysFirstByte)
{
    card().sak = 0x28;
    card().ats = {0x05, 0x78, 0x80, 0x70, 0x02};
    uint8_t length = 0;
    uint8_t answer[8];
    std::memset(answer, 0xEE, sizeof answer);
    ASSERT_EQ(qx_card_pro(handle, &length, answer), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x50, {}}));
    EXPECT_EQ(length, 5);
    // The length of 5 counts the ATS without the dropped byte, and the sixth byte of the buffer is
    // untouched.
    EXPECT_EQ(bytes(answer, answer + 6), (bytes{0x05, 0x78, 0x80, 0x70, 0x02, 0xEE}));
}

TEST_P(ContactlessCpu, EmptyActivationReplyIsAFailure)
{
    // There is no leading byte to drop here, so this cannot be treated as an answer of length 0;
    // the one-byte reply further down can, since 1 - 1 = 0.
    answer_with(0x50, {});
    uint8_t length = 0xEE;
    uint8_t answer[4] = {0xEE};
    char text[8] = "keep";
    EXPECT_EQ(qx_card_pro(handle, &length, answer), -1);
    EXPECT_EQ(qx_card_prohex(handle, &length, text), -1);
    EXPECT_EQ(length, 0xEE);
    EXPECT_EQ(answer[0], 0xEE);
    EXPECT_STREQ(text, "keep");

    // A reply of the leading byte alone is an empty answer.
    answer_with(0x50, {0x20});
    ASSERT_EQ(qx_card_pro(handle, &length, answer), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(answer[0], 0xEE);
}

TEST_P(ContactlessCpu, ActivationTextHasNoNul)
{
    card().ats = {0x05, 0x78, 0x80, 0x70, 0xAB};
    char text[16];
    std::memset(text, 'x', sizeof text);
    uint8_t length = 0;
    ASSERT_EQ(qx_card_prohex(handle, &length, text), 0);
    EXPECT_EQ(length, 5);
    // Five bytes give ten characters and the next one is still 'x'. Callers have to end the text
    // themselves, using twice the length.
    EXPECT_EQ(std::string(text, 11), "05788070ABx");
}

TEST_P(ContactlessCpu, TextTwinsTakeAnswersOfUpTo128Bytes)
{
    char text[300];
    uint8_t length = 0;
    card().ats = bytes(128, 0x3C);
    ASSERT_EQ(qx_card_prohex(handle, &length, text), 0);
    // This call has to come second: it ends its text with a NUL, which qx_card_prohex does not,
    // and strlen below relies on it.
    ASSERT_EQ(qx_pro_resethex(handle, &length, text), 0);
    EXPECT_EQ(std::strlen(text), 256u);

    // 129 bytes would need 258 characters, which the buffer could hold, so it is the limit of 128
    // that makes both calls fail.
    card().ats = bytes(129, 0x3C);
    std::memset(text, 'x', sizeof text);
    length = 0xEE;
    EXPECT_EQ(qx_card_prohex(handle, &length, text), -1);
    EXPECT_EQ(qx_pro_resethex(handle, &length, text), -1);
    EXPECT_EQ(length, 0xEE);
    EXPECT_EQ(text[0], 'x');
}

TEST_P(ContactlessCpu, ResetHandsBackTheWholeReply)
{
    card().ats = {0x0C, 0x78, 0x80, 0x70, 0x02, 0x4B, 0x4F, 0x52, 0x56, 0x45, 0x4C, 0x31};
    uint8_t length = 0;
    uint8_t answer[16];
    ASSERT_EQ(qx_pro_reset(handle, &length, answer), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x51, {}}));
    // Unlike activation, the reset reply has no leading byte to drop: the answer equals the ATS
    // from its first byte.
    EXPECT_EQ(bytes(answer, answer + length), card().ats);

    char text[32];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(qx_pro_resethex(handle, &length, text), 0);
    EXPECT_EQ(length, 12);
    EXPECT_STREQ(text,
                 "0C78807002"
                 "4B4F5256454C31");
    // Twelve bytes take 24 characters and a NUL at index 24; index 25 must be left as it was.
    EXPECT_EQ(text[25], 'x');
}

TEST_P(ContactlessCpu, BlocksGoAfterTheLeadingByte)
{
    activate();
    // The response is keyed by the APDU without the block's first byte. The card takes 03 off the
    // block, looks up 00 84 00 00 and puts 03 in front of the answer.
    card().apdus.responses[{0x00, 0x84, 0x00, 0x00}] = {0x12, 0x90, 0x00};
    const uint8_t block[5] = {0x03, 0x00, 0x84, 0x00, 0x00};
    uint8_t length = 0;
    uint8_t answer[16];
    ASSERT_EQ(qx_pro_commandsource(handle, 5, block, &length, answer, 0x20), 0);
    // The last argument, 0x20, travels first, ahead of the five block bytes.
    EXPECT_EQ(only_command(), (recorded_command{0x52, {0x20, 0x03, 0x00, 0x84, 0x00, 0x00}}));
    EXPECT_EQ(bytes(answer, answer + length), (bytes{0x03, 0x12, 0x90, 0x00}));
}

TEST_P(ContactlessCpu, ApdusGoAfterTheLeadingByteAndFrameSize)
{
    activate();
    uint8_t length = 0;
    uint8_t answer[16];
    // With no APDU the command is just the two trailing arguments, 0x0F and 0x10; with one, they
    // go in front of it.
    ASSERT_EQ(qx_pro_commandlink(handle, 0, nullptr, &length, answer, 0x0F, 0x10), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x54, {0x0F, 0x10}}));

    // A status word other than 90 00 is an answer like any other.
    env.reader.clear_log();
    card().apdus.responses[{0x00, 0xB0, 0x81, 0x00, 0x10}] = {0x6A, 0x82};
    const uint8_t read_binary[5] = {0x00, 0xB0, 0x81, 0x00, 0x10};
    ASSERT_EQ(qx_pro_commandlink(handle, 5, read_binary, &length, answer, 0x0F, 0x10), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x54, {0x0F, 0x10, 0x00, 0xB0, 0x81, 0x00, 0x10}}));
    EXPECT_EQ(bytes(answer, answer + length), (bytes{0x6A, 0x82}));
}

TEST_P(ContactlessCpu, LongRepliesKeepTheirLengthToEightBits)
{
    activate();
    bytes long_reply(300, 0x5A);
    answer_with(0x54, long_reply);
    uint8_t length = 0;
    std::vector<uint8_t> answer(400, 0xEE);
    ASSERT_EQ(qx_pro_commandlink(handle, 0, nullptr, &length, answer.data(), 0, 0), 0);
    // The length has eight bits, so 300 is reported as 300 - 256 = 44, while all 300 bytes are
    // copied. A caller must size the buffer for the longest reply, not by the length that comes
    // back.
    EXPECT_EQ(length, 44);
    EXPECT_EQ(answer[299], 0x5A);
    EXPECT_EQ(answer[300], 0xEE);
}

TEST_P(ContactlessCpu, ApduHexConvertsOnlyTheGivenLengthAndRefusesBadDigits)
{
    activate();
    char text[32];
    std::memset(text, 'x', sizeof text);
    uint8_t length = 0;
    // Only ten digits are read for five bytes, so FFFF is not sent. The reply is ten bytes: 20
    // characters, a NUL at index 20, and index 21 untouched.
    ASSERT_EQ(qx_pro_commandlink_hex(handle, 5, "0084000008FFFF", &length, text, 0x01, 0x20), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x54, {0x01, 0x20, 0x00, 0x84, 0x00, 0x00, 0x08}}));
    EXPECT_EQ(length, 10);
    EXPECT_STREQ(text, "11223344556677889000");
    EXPECT_EQ(text[21], 'x');

    env.reader.clear_log();
    std::memset(text, 'x', sizeof text);
    length = 0xEE;
    // The blank is the ninth of the ten characters needed, and the next text stops after six.
    // Conversion fails before the exchange, so the reader gets neither.
    EXPECT_EQ(qx_pro_commandlink_hex(handle, 5, "00840000 8", &length, text, 0x01, 0x20), -1);
    EXPECT_EQ(qx_pro_commandlink_hex(handle, 5, "008400", &length, text, 0x01, 0x20), -1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(length, 0xEE);
    EXPECT_EQ(text[0], 'x');
}

TEST_P(ContactlessCpu, NoCardOrNoActivationLeavesEveryOutput)
{
    uint8_t length = 0xEE;
    uint8_t answer[4] = {0xEE};
    char text[8] = "keep";
    const uint8_t apdu[1] = {0x00};
    // The order matters: the first three calls meet a card that is present but not activated. Only
    // then is it taken away, to make activation and reset fail as well.
    EXPECT_EQ(qx_pro_commandlink(handle, 1, apdu, &length, answer, 0, 0), -1);
    EXPECT_EQ(qx_pro_commandlink_hex(handle, 1, "00", &length, text, 0, 0), -1);
    EXPECT_EQ(qx_pro_commandsource(handle, 1, apdu, &length, answer, 0), -1);
    card().present = false;
    EXPECT_EQ(qx_card_pro(handle, &length, answer), -1);
    EXPECT_EQ(qx_pro_reset(handle, &length, answer), -1);
    EXPECT_EQ(qx_pro_resethex(handle, &length, text), -1);
    EXPECT_EQ(length, 0xEE);
    EXPECT_EQ(answer[0], 0xEE);
    EXPECT_STREQ(text, "keep");
}

TEST_P(ContactlessCpu, EveryFunctionFoldsAReaderStatusIntoMinusOne)
{
    activate();
    uint8_t length;
    uint8_t answer[64];
    char text[64];
    const uint8_t apdu[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
    // The same APDU as above behind a leading block byte, hence a length of 6 where the APDU calls
    // pass 5.
    const uint8_t block[6] = {0x02, 0x00, 0x84, 0x00, 0x00, 0x08};
    const struct {
        const char* name;
        std::function<int32_t()> call;
    } calls[] = {
        {"card_pro", [&] { return qx_card_pro(handle, &length, answer); }},
        {"card_prohex", [&] { return qx_card_prohex(handle, &length, text); }},
        {"pro_reset", [&] { return qx_pro_reset(handle, &length, answer); }},
        {"pro_resethex", [&] { return qx_pro_resethex(handle, &length, text); }},
        {"pro_commandsource", [&] { return qx_pro_commandsource(handle, 6, block, &length, answer, 0); }},
        {"pro_commandlink", [&] { return qx_pro_commandlink(handle, 5, apdu, &length, answer, 0, 0); }},
        {"pro_commandlink_hex",
         [&] { return qx_pro_commandlink_hex(handle, 5, "0084000008", &length, text, 0, 0); }},
    };
    for (const auto& c : calls) {
        for (const uint8_t status : {0x01, 0x27, 0x05, 0xFF}) {
            // A fault is used up by one call, so it is injected anew for each status.
            env.reader.inject({sim::fault_kind::status, status});
            EXPECT_EQ(c.call(), -1) << c.name << " status " << int{status};
        }
        env.reader.inject({sim::fault_kind::wrong_check});
        EXPECT_EQ(c.call(), -1) << c.name;
        // Without a fault the same call succeeds at once, which shows that the failures before it
        // left the link usable and that the calls needing an active card still find one.
        EXPECT_EQ(c.call(), 0) << c.name;
    }
}

KORVEL_ON_BOTH_LINKS(ContactlessCpu);

}  // namespace

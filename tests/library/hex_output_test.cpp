// The hex-text output twins judge the reader's answer at its full length before they write
// anything: an answer too long for the text they document gives -1 with text and length
// untouched, however its length looks when cut to 8 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;

class HexOutput : public reader_test {};

TEST_P(HexOutput, AnswersBeyondTheTextAreRefusedWhateverTheirLow8Bits)
{
    char text[4200];
    uint8_t length = 0;
    uint8_t protocol = 0;
    const struct {
        const char* name;
        uint8_t code;
        std::size_t answer_bytes;  // what the reader sends
        std::function<int32_t()> call;
    } cases[] = {
        // 300 bytes would pass as 44, 260 as 4, 258 (257 after the dropped first byte) as 1.
        {"pro_commandlink_hex", 0x54, 300,
         [&] { return qx_pro_commandlink_hex(handle, 1, "00", &length, text, 0, 16); }},
        {"pro_commandlink_hex", 0x54, 256,
         [&] { return qx_pro_commandlink_hex(handle, 1, "00", &length, text, 0, 16); }},
        {"pro_resethex", 0x51, 260, [&] { return qx_pro_resethex(handle, &length, text); }},
        {"pro_resethex", 0x51, 129, [&] { return qx_pro_resethex(handle, &length, text); }},
        {"card_prohex", 0x50, 258, [&] { return qx_card_prohex(handle, &length, text); }},
        {"cpuapdu_hex", 0x32, 300, [&] { return qx_cpuapdu_hex(handle, 0, 1, "00", &length, text, 0); }},
        {"cpuapdu_hex", 0x32, 256, [&] { return qx_cpuapdu_hex(handle, 0, 1, "00", &length, text, 0); }},
        {"cpureset_hex", 0x31, 289,
         [&] { return qx_cpureset_hex(handle, 0, 0, 0, &length, text, &protocol); }},
        {"read_hex", 0x48, 272, [&] { return qx_read_hex(handle, 1, text); }},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> long_answer(c.answer_bytes, 0x3C);
        env.reader.replace_handler(c.code, [long_answer](std::span<const uint8_t>) {
            return sim::answer{0, long_answer};
        });
        std::memset(text, 'x', sizeof text);
        length = 0xEE;
        protocol = 0xEE;
        EXPECT_EQ(c.call(), -1) << c.name << " with " << c.answer_bytes << " bytes";
        EXPECT_EQ(length, 0xEE) << c.name;
        EXPECT_EQ(protocol, 0xEE) << c.name;
        EXPECT_EQ(text[0], 'x') << c.name;
    }
}

TEST_P(HexOutput, LongestAnswersThatFitAreWrittenWhole)
{
    char text[600];
    std::memset(text, 'x', sizeof text);
    uint8_t length = 0;
    env.reader.replace_handler(0x54, [](std::span<const uint8_t>) {
        return sim::answer{0, std::vector<uint8_t>(255, 0xA5)};
    });
    ASSERT_EQ(qx_pro_commandlink_hex(handle, 1, "00", &length, text, 0, 16), 0);
    EXPECT_EQ(length, 255);
    std::string expected;
    for (int i = 0; i < 255; ++i) expected += "A5";
    EXPECT_EQ(std::string(text), expected);
    EXPECT_EQ(text[511], 'x');
}

KORVEL_ON_BOTH_LINKS(HexOutput);

}  // namespace

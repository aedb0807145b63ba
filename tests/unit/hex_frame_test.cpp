// Pure functions of the link layer: hex text, byte order, command and answer frames.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "korvel.h"
#include "reader/link/byte_order.h"
#include "reader/link/frame.h"
#include "reader/link/hex.h"

namespace {

using namespace korvel;

std::string text_of(const std::vector<uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}
std::span<const uint8_t> span_of(const std::string& s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The wire form written out one byte at a time, independently of the library's digit tables.
std::string hex_text(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char pair[3];
    for (const uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// A hex digit's value, or -1.
int digit_value(char c)
{
    static const char digits[] = "0123456789abcdef";
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* at = lower ? std::strchr(digits, lower) : nullptr;
    return at ? static_cast<int>(at - digits) : -1;
}

struct a_hex_case {
    const char* text;
    uint32_t n;
    int32_t result;
    std::vector<uint8_t> written;  // empty: the output keeps its fill
};

TEST(HexText, ConvertsOrLeavesTheOutputUntouched)
{
    const a_hex_case cases[] = {
        {"1a2B", 2, 2, {0x1A, 0x2B}},
        {"1G", 1, 0, {}},
        {"0F", 2, 0, {}},  // the text ends early
        {"00", 0, 0, {}},
        {"ffEE99", 3, 3, {0xFF, 0xEE, 0x99}},
        {"12345", 2, 2, {0x12, 0x34}},  // only the characters needed are read
    };
    for (const auto& c : cases) {
        uint8_t out[4] = {0xCC, 0xCC, 0xCC, 0xCC};
        EXPECT_EQ(a_hex(c.text, out, c.n), c.result) << c.text;
        for (std::size_t i = 0; i < 4; ++i) {
            const uint8_t want = i < c.written.size() ? c.written[i] : 0xCC;
            EXPECT_EQ(out[i], want) << c.text << " byte " << i;
        }
    }
}

TEST(HexText, WritesUpperCaseWithoutTerminator)
{
    const uint8_t bytes[] = {0x0F, 0xA0};
    char text[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(hex_a(bytes, text, 2), 4);
    EXPECT_EQ(std::string(text, 6), "0FA0xx");
    EXPECT_EQ(hex_a(bytes, text, 0), 0);
}

TEST(ByteOrder, NumbersGoOutAndComeBackHighByteFirst)
{
    std::vector<uint8_t> out;
    put_be16(out, 0x1234);
    put_be32(out, 0x89ABCDEFu);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(get_be16(out.data()), 0x1234);
    EXPECT_EQ(get_be32(out.data() + 2), 0x89ABCDEFu);
}

TEST(CommandFrame, MatchesTheWireForm)
{
    const uint8_t beep[] = {0x00, 0x0A};
    EXPECT_EQ(text_of(*build_command_frame(0x21, beep)), "Q&X000821000A2B");
    EXPECT_EQ(text_of(*build_command_frame(0x60, {})), "Q&X00046060");
}

TEST(CommandFrame, RefusesDataBeyondTheLengthField)
{
    const std::vector<uint8_t> largest(32765, 0x11), too_large(32766, 0x11);
    const auto frame = build_command_frame(0x2A, largest);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 2u * 32765 + 11);
    EXPECT_EQ(text_of({frame->begin(), frame->begin() + 7}), "Q&XFFFE");
    EXPECT_FALSE(build_command_frame(0x2A, too_large));
}

// Long data go through the frame code eight bytes at a time and the rest one at a time: every byte
// value in both, checked against the wire form written out byte by byte, and decoded back.
TEST(CommandFrame, EveryByteValueInLongRunsAndTheirTail)
{
    for (const std::size_t tail : {0, 1, 7}) {
        std::vector<uint8_t> data(256 + tail);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 167 + 3);
        uint8_t check = 0x5C;
        for (const uint8_t b : data) check ^= b;
        char length[5];
        std::snprintf(length, sizeof length, "%04X", static_cast<unsigned>(2 * data.size() + 4));
        const std::string wire = "Q&X" + std::string(length) + "5C" + hex_text(data) + hex_text({check});

        const auto frame = build_command_frame(0x5C, data);
        ASSERT_TRUE(frame);
        EXPECT_EQ(text_of(*frame), wire) << "tail " << tail;

        // The same characters read as an answer with status 0x5C.
        std::vector<uint8_t> decoded(data.size());
        const decoded_answer a = decode_answer(*frame, decoded.data());
        EXPECT_EQ(a.fault, answer_fault::none) << "tail " << tail;
        EXPECT_EQ(a.status, 0x5C);
        EXPECT_EQ(a.count, data.size());
        EXPECT_EQ(decoded, data) << "tail " << tail;
    }
}

// Every character in every place of an eight-byte run and of the byte after it: a hex digit of
// either case decodes to its value (the check byte then judges), anything else is bad hex.
TEST(AnswerFrame, EveryCharacterInEveryPlaceOfARun)
{
    const std::vector<uint8_t> data = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x5A};
    uint8_t check = 0;
    for (const uint8_t b : data) check ^= b;
    const std::string good = "Q&X0018" + hex_text({0x00}) + hex_text(data) + hex_text({check});
    for (std::size_t place = 9; place < 9 + 2 * data.size(); ++place) {
        for (int c = 0; c < 256; ++c) {
            std::string frame = good;
            frame[place] = static_cast<char>(c);
            std::vector<uint8_t> decoded(data.size());
            const decoded_answer a = decode_answer(span_of(frame), decoded.data());
            const int value = digit_value(static_cast<char>(c));
            if (value < 0) {
                EXPECT_EQ(a.fault, answer_fault::bad_hex) << "place " << place << " char " << c;
                continue;
            }
            std::vector<uint8_t> want = data;
            const std::size_t byte = (place - 9) / 2;
            const int shift = (place - 9) % 2 ? 0 : 4;
            want[byte] = static_cast<uint8_t>((want[byte] & ~(0x0F << shift)) | value << shift);
            EXPECT_EQ(decoded, want) << "place " << place << " char " << c;
            EXPECT_EQ(a.fault, want == data ? answer_fault::none : answer_fault::bad_check)
                << "place " << place << " char " << c;
        }
    }
}

TEST(AnswerFrame, LengthFieldLimits)
{
    EXPECT_TRUE(answer_length_acceptable(4));
    EXPECT_FALSE(answer_length_acceptable(2));
    EXPECT_FALSE(answer_length_acceptable(5));
    EXPECT_TRUE(answer_length_acceptable(4088));  // 7 + 4088 = 4095 characters
    EXPECT_FALSE(answer_length_acceptable(4090));
    EXPECT_TRUE(answer_length_acceptable(4088, 64));   // padded to 4096
    EXPECT_FALSE(answer_length_acceptable(4088, 60));  // padded to 4140
}

TEST(AnswerFrame, CheckAndDecodeInOnePass)
{
    const struct {
        const char* frame;
        answer_fault fault;
        uint8_t status;
        std::vector<uint8_t> data;
    } cases[] = {
        {"Q&X00040000", answer_fault::none, 0, {}},
        {"Q&X000800123426", answer_fault::none, 0, {0x12, 0x34}},
        {"Q&X000800abcd66", answer_fault::none, 0, {0xAB, 0xCD}},  // lower case accepted
        {"Q&X00040505", answer_fault::none, 5, {}},
        {"Q&X000800123427", answer_fault::bad_check, 0, {}},
        {"Q&X000800123G26", answer_fault::bad_hex, 0, {}},
        {"Q&X0004000", answer_fault::bad_length, 0, {}},    // shorter than any answer
        {"Q&X000400000", answer_fault::bad_length, 0, {}},  // an odd count after the header
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data(8, 0xEE);
        const decoded_answer a = decode_answer(span_of(c.frame), data.data());
        EXPECT_EQ(a.fault, c.fault) << c.frame;
        if (c.fault != answer_fault::none) continue;
        EXPECT_EQ(a.status, c.status) << c.frame;
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + a.count), c.data) << c.frame;
    }
}

}  // namespace

// Terminal settings through the public interface against the virtual reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/card_file.h"
#include "sim/cards/terminal_settings.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;
using bytes = std::vector<uint8_t>;

// Each test calls the library through `handle`, then looks at the commands the reader logged or at
// the settings it stored.
class TerminalSettings : public reader_test {
protected:
    sim::terminal_settings& settings() { return env.reader.module<sim::terminal_settings>(); }

    // The reader answers `code` with these data bytes.
    void answer_with(uint8_t code, bytes data)
    {
        // The lambda holds its own copy of the data, so the answer outlives the caller's
        // temporary. The request is ignored and the status is 0, so a getter's result depends on
        // these bytes alone.
        env.reader.replace_handler(code, [data](std::span<const uint8_t>) { return sim::answer{0, data}; });
    }
};

TEST_P(TerminalSettings, ReaderNumberTravelsAsTwoBytesOfHex)
{
    // Four hex digits pack into two bytes, in either letter case: "0A" gives 0x0A and "1b" gives
    // 0x1B.
    ASSERT_EQ(qx_tn_setReaderNum(handle, "0A1b"), 0);
    EXPECT_EQ(only_command(), (sim::recorded_command{0xF0, {0x0A, 0x1B}}));
    EXPECT_EQ(settings().reader_number, (bytes{0x0A, 0x1B}));

    char text[8];
    // The filler shows where the getter stops writing.
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(qx_tn_getReaderNum(handle, text), 0);
    // The explicit length 6 keeps the embedded NUL in the comparison: four upper-case digits, the
    // terminator at index 4, and an untouched 'x' at index 5.
    EXPECT_EQ(std::string(text, 6), std::string("0A1B\0x", 6));
}

TEST_P(TerminalSettings, HexSettersSendNothingForTextThatIsNotHex)
{
    // These texts must fail both setters, which take 4 and 14 digits: one with a letter past F,
    // one too short, an empty one, and one with a sign ahead of fourteen digits, which a number
    // parser could let through.
    for (const char* text : {"0G12", "0A", "", "+12345678901234"}) {
        EXPECT_EQ(qx_tn_setReaderNum(handle, text), -1) << text;
        EXPECT_EQ(qx_tn_setDateTimes(handle, text), -1) << text;
    }
    // The length is right and only the last character is wrong, so the whole text has to be
    // checked before a command goes out.
    EXPECT_EQ(qx_tn_setDateTimes(handle, "2024031508300G"), -1);
    EXPECT_EQ(qx_tn_setReaderNum(handle, nullptr), -1);
    EXPECT_TRUE(sent().empty());
}

TEST_P(TerminalSettings, StatusDateValuesOutsideTheirKindsRangeAreRefused)
{
    // Kinds 0, 1 and 2 have upper limits of 23, 59 and 30, and 0 is refused for all three. The
    // value is checked before it is cut to a byte: 256 + 30 would otherwise pass as 30.
    const struct {
        int32_t kind, value;
    } refused[] = {{0, 24},
                   {1, 60},
                   {2, 31},
                   {0, 0},
                   {1, 0},
                   {2, 0},
                   {0, -1},
                   {2, 256 + 30},
                   // The reader sees only the kind's low byte: these would arrive as kinds 0 and 1.
                   {256, 24},
                   {257, 0}};
    for (const auto& c : refused)
        EXPECT_EQ(qx_tn_setStatusDate(handle, c.kind, c.value), -2) << c.kind << " " << c.value;
    EXPECT_TRUE(sent().empty());

    // The limits themselves are accepted. Kinds 3, 7 and 9 show no such range: 0 and 200 pass, and
    // 256 + 4 goes out as its low byte, 04.
    const struct {
        int32_t kind, value;
        bytes data;
    } accepted[] = {{2, 30, {0x02, 0x1E}},     {7, 200, {0x07, 0xC8}}, {0, 1, {0x00, 0x01}},
                    {0, 23, {0x00, 0x17}},     {1, 59, {0x01, 0x3B}},  {3, 0, {0x03, 0x00}},
                    {9, 256 + 4, {0x09, 0x04}}};
    for (const auto& c : accepted) {
        // The log must hold just this round's command when only_command() looks at it.
        env.reader.clear_log();
        EXPECT_EQ(qx_tn_setStatusDate(handle, c.kind, c.value), 0);
        EXPECT_EQ(only_command(), (sim::recorded_command{0xF2, c.data}));
    }
}

TEST_P(TerminalSettings, StatusDateAndLinkTimesAreReadAsDecimalText)
{
    // Each answer byte becomes decimal text of its own: 0x1E reads as "30".
    answer_with(0xF3, {0x02, 0x1E});
    // Four characters hold the longest text a byte can give, "255" and its terminator.
    char kind[4] = "xxx", value[4] = "xxx";
    ASSERT_EQ(qx_tn_getStatusDate(handle, kind, value), 0);
    EXPECT_EQ(only_command(), (sim::recorded_command{0xF3, {}}));
    EXPECT_STREQ(kind, "2");
    EXPECT_STREQ(value, "30");

    answer_with(0xF3, {0xFF, 0x00});
    ASSERT_EQ(qx_tn_getStatusDate(handle, kind, value), 0);
    EXPECT_STREQ(kind, "255");
    EXPECT_STREQ(value, "0");

    // The status reads above are still in the log and would spoil the next only_command().
    env.reader.clear_log();
    // 259 is 256 + 3, and just the low byte 03 is sent; unlike the status date, the excess is not
    // refused.
    ASSERT_EQ(qx_tn_setLinkTimes(handle, 259), 0);
    EXPECT_EQ(only_command(), (sim::recorded_command{0xF4, {0x03}}));
    char count[4] = "xxx";
    ASSERT_EQ(qx_tn_getLinkTimes(handle, count), 0);
    EXPECT_STREQ(count, "3");
}

TEST_P(TerminalSettings, DateTimeRoundTrip)
{
    ASSERT_EQ(qx_tn_setDateTimes(handle, "20240315083000"), 0);
    // Each pair of digits becomes one byte with the same hex digits, so the year 2024 travels as
    // 0x20 0x24.
    EXPECT_EQ(only_command(), (sim::recorded_command{0xF6, {0x20, 0x24, 0x03, 0x15, 0x08, 0x30, 0x00}}));
    char text[17];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(qx_tn_getDateTimes(handle, text), 0);
    // Fourteen digits, the terminator at index 14, and an 'x' at index 15 to show that nothing is
    // written past it.
    EXPECT_EQ(std::string(text, 16), std::string("20240315083000\0x", 16));

    answer_with(0xF7, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89});  // a byte more is not read
    ASSERT_EQ(qx_tn_getDateTimes(handle, text), 0);
    // The bytes are turned into hex digits without a check that they form a date, so letters come
    // through.
    EXPECT_STREQ(text, "ABCDEF01234567");
}

TEST_P(TerminalSettings, AddressPairIsSentCountedAndReadBackUnterminated)
{
    ASSERT_EQ(qx_tn_setIP(handle, "192.168.10.20", "8080"), 0);
    // The data is a count byte and its text, twice over: 1 + 13 + 1 + 4 = 19 bytes.
    bytes expected{13};
    for (char c : std::string("192.168.10.20")) expected.push_back(static_cast<uint8_t>(c));
    expected.push_back(4);
    for (char c : std::string("8080")) expected.push_back(static_cast<uint8_t>(c));
    ASSERT_EQ(expected.size(), 19u);
    EXPECT_EQ(only_command(), (sim::recorded_command{0xF8, expected}));

    char first_length[4] = "xxx", second_length[4] = "xxx";
    // Both buffers are longer than the texts, so the filler behind them shows whether a terminator
    // was written.
    char first[16], second[8];
    std::memset(first, 'x', sizeof first);
    std::memset(second, 'x', sizeof second);
    ASSERT_EQ(qx_tn_getIP(handle, first_length, first, second_length, second), 0);
    EXPECT_STREQ(first_length, "13");
    EXPECT_STREQ(second_length, "4");
    // The whole buffer is compared: 13 characters of text and three of filler, with no NUL
    // between. A caller has to take the end of the text from the length string.
    EXPECT_EQ(std::string(first, sizeof first), "192.168.10.20xxx");
    EXPECT_EQ(std::string(second, sizeof second), "8080xxxx");
}

TEST_P(TerminalSettings, AddressTextLengthsCountModulo256)
{
    const std::string long_text(300, 'a');  // counts as 44
    ASSERT_EQ(qx_tn_setIP(handle, long_text.c_str(), std::string(256, 'b').c_str()), 0);
    // The text is cut along with its count: 300 - 256 leaves 44 characters. The second text counts
    // 256, which wraps to 0, so none of it follows.
    bytes expected{44};
    expected.insert(expected.end(), 44, 'a');
    expected.push_back(0);
    EXPECT_EQ(only_command(), (sim::recorded_command{0xF8, expected}));

    env.reader.clear_log();
    ASSERT_EQ(qx_tn_setIP(handle, "", ""), 0);
    EXPECT_EQ(only_command(), (sim::recorded_command{0xF8, {0, 0}}));
    EXPECT_EQ(qx_tn_setIP(handle, nullptr, "x"), -1);
    // Still the one command from the empty texts: the call with a null pointer sent nothing.
    EXPECT_EQ(sent().size(), 1u);
}

// Answers too short for what a getter reads: -1 and nothing written.
TEST_P(TerminalSettings, ShortAnswersFailWithoutWriting)
{
    // The 0xF9 answers break off at each point in turn: no first count, a first text one byte
    // short, no second count, a second text one byte short. The 0xF7 answer has six of its seven
    // bytes.
    const struct {
        uint8_t code;
        bytes answer;
    } cases[] = {
        {0xF1, {0x0A}}, {0xF3, {0x02}},        {0xF5, {}},       {0xF7, bytes(6, 0x20)},
        {0xF9, {}},     {0xF9, {3, 'a', 'b'}}, {0xF9, {1, 'a'}}, {0xF9, {1, 'a', 2, 'b'}},
    };
    for (const auto& c : cases) {
        answer_with(c.code, c.answer);
        // Four buffers serve the getter with the most outputs. The others leave the spare ones
        // alone, so one check fits every case.
        char a[32] = "untouched", b[32] = "untouched", d[32] = "untouched", e[32] = "untouched";
        int32_t result = 0;
        switch (c.code) {
            case 0xF1:
                result = qx_tn_getReaderNum(handle, a);
                break;
            case 0xF3:
                result = qx_tn_getStatusDate(handle, a, b);
                break;
            case 0xF5:
                result = qx_tn_getLinkTimes(handle, a);
                break;
            case 0xF7:
                result = qx_tn_getDateTimes(handle, a);
                break;
            default:
                result = qx_tn_getIP(handle, a, b, d, e);
                break;
        }
        const std::string what = ::testing::PrintToString(c.answer);
        EXPECT_EQ(result, -1) << what;
        // For 0xF9 the first pair can be complete while the second is short; even then the first
        // outputs must stay as they were.
        for (const char* out : {a, b, d, e}) EXPECT_STREQ(out, "untouched") << what;
    }
}

TEST_P(TerminalSettings, ReaderErrorsFoldIntoMinusOne)
{
    // Status 0x27 would read as -39 if it were passed through.
    const std::function<int32_t()> calls[] = {
        [&] { return qx_tn_setReaderNum(handle, "0001"); },
        [&] { return qx_tn_setStatusDate(handle, 2, 30); },
        [&] { return qx_tn_setLinkTimes(handle, 1); },
        [&] { return qx_tn_setDateTimes(handle, "20240315083000"); },
        [&] { return qx_tn_setIP(handle, "a", "b"); },
        [&] {
            // A reader error must leave the caller's buffer alone, just as a short answer does.
            char text[8] = "keep";
            const int32_t r = qx_tn_getReaderNum(handle, text);
            EXPECT_STREQ(text, "keep");
            return r;
        },
    };
    for (const auto& call : calls) {
        // The arguments are all valid, so each call reaches the reader and meets the fault, which
        // is set again for every call.
        env.reader.inject({sim::fault_kind::status, 0x27});
        EXPECT_EQ(call(), -1);
    }
}

TEST_P(TerminalSettings, CardFileSetsTheStoredBytes)
{
    // The second address comes before the first here: each key fills its own half of the pair,
    // whatever their order.
    ASSERT_EQ(sim::load_card_text(env.reader,
                                  "[terminal]\n"
                                  "reader_number = 0A1B\n"
                                  "status_date = 02 1E\n"
                                  "address_second = 9100\n"
                                  "address = 10.0.0.5\n"),
              "");
    // Exactly four digits and the terminator.
    char number[5], kind[4], value[4];
    ASSERT_EQ(qx_tn_getReaderNum(handle, number), 0);
    EXPECT_STREQ(number, "0A1B");
    ASSERT_EQ(qx_tn_getStatusDate(handle, kind, value), 0);
    EXPECT_STREQ(value, "30");
    EXPECT_EQ(settings().address_pair, sim::counted_pair("10.0.0.5", "9100"));
    // Values of the wrong length are refused: two bytes here where the date takes seven, and two
    // below where the link count takes one.
    EXPECT_NE(sim::load_card_text(env.reader, "[terminal]\ndate_time = 2024\n"), "");
    EXPECT_NE(sim::load_card_text(env.reader, "[terminal]\nlink_times = 0102\n"), "");
}

KORVEL_ON_BOTH_LINKS(TerminalSettings);

}  // namespace

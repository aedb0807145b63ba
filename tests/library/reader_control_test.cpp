// Reader control through the public interface against the virtual reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/cards/reader_control.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;
using bytes = std::vector<uint8_t>;
using sim::recorded_command;

// The fixture adds two shortcuts to a running virtual reader: the module that holds the simulated
// reader state, and a way to script an answer. Tests call the public functions with the fixture's
// handle, then compare the logged commands and that state.
class ReaderControl : public reader_test {
protected:
    sim::reader_control& control() { return env.reader.module<sim::reader_control>(); }
    // The handler stays in place for later calls with the same command byte, which is why one call
    // here can serve two reads in a row. It holds its own copy of the data, because it runs after
    // this function has returned, and it answers with status 0 whatever was sent.
    void answer_with(uint8_t code, bytes data)
    {
        env.reader.replace_handler(code, [data](std::span<const uint8_t>) { return sim::answer{0, data}; });
    }
};

TEST_P(ReaderControl, BeepSendsItsDurationBigEndian)
{
    ASSERT_EQ(qx_beep(handle, 10), 0);
    // A count of one also shows that the log was empty when the test began.
    ASSERT_EQ(env.reader.frames().size(), 1u);
    // After the lead-in, 0008 counts the eight hex characters that follow: command 21, duration
    // 000A and check byte 2B.
    EXPECT_EQ(env.reader.frames()[0], bytes_of("Q&X000821000A2B"));
    // Two different non-zero bytes expose a swapped order, which would arrive as 0x3412.
    ASSERT_EQ(qx_beep(handle, 0x1234), 0);
    EXPECT_EQ(control().beeps, (std::vector<uint16_t>{10, 0x1234}));
}

TEST_P(ReaderControl, SimpleCommandsSendTheirBytesInOrder)
{
    ASSERT_EQ(qx_ctlled(handle, 0x01, 0x80), 0);
    ASSERT_EQ(qx_config_card(handle, 'B'), 0);
    ASSERT_EQ(qx_reset(handle), 0);
    // The log is not cleared between the calls, so the comparison covers their order as well as
    // their bytes. A reset carries no data.
    EXPECT_EQ(sent(), (std::vector<recorded_command>{{0x11, {0x01, 0x80}}, {0x41, {'B'}}, {0x40, {}}}));
    EXPECT_EQ(control().card_mode, 'B');
    EXPECT_EQ(control().resets, 1);
}

TEST_P(ReaderControl, BaudRatesBecomeSpeedCodesAndTheHostPortKeepsItsSpeed)
{
    // A rate without a code of its own is not refused: 12345 and 0 go out as code 0, the same as
    // 115200, and the call still returns 0.
    const struct {
        uint32_t baud;
        uint8_t code;
    } cases[] = {{57600, 1}, {38400, 2}, {19200, 3},  {14400, 4}, {9600, 5},
                 {4800, 6},  {2400, 7},  {115200, 0}, {12345, 0}, {0, 0}};
    for (const auto& c : cases) {
        // Each rate starts with an empty log, so that just its own command is compared.
        env.reader.clear_log();
        ASSERT_EQ(qx_set_baudrate(handle, c.baud), 0) << c.baud;
        EXPECT_EQ(only_command(), (recorded_command{0x10, {c.code}})) << c.baud;
    }
    // The command changes the reader's side alone; the host's port must still run at 115200 after
    // the whole table. There is no such port to ask on USB.
    if (!on_usb()) {
        EXPECT_EQ(env.pty->line_speed(), 115200u);
    }
}

TEST_P(ReaderControl, ClockIsSentAsDigitPairs)
{
    ASSERT_EQ(qx_setreadertime(handle, 11, 11, 2, 9, 4, 45), 0);
    // Each value becomes two decimal digits, one to a byte: the day 2 is sent as 0, 2 and the
    // minutes 45 as 4, 5. The order is year, month, day, hour, minute, second.
    EXPECT_EQ(only_command(), (recorded_command{0x24, {1, 1, 1, 1, 0, 2, 0, 9, 0, 4, 4, 5}}));
    // The day is not checked against the month; every range's ends are accepted.
    EXPECT_EQ(qx_setreadertime(handle, 0, 2, 31, 0, 0, 0), 0);
    EXPECT_EQ(qx_setreadertime(handle, 99, 12, 1, 23, 59, 59), 0);
    // Three clock commands are in the log by now, so the last one is picked.
    EXPECT_EQ(sent().back().data, (bytes{9, 9, 1, 2, 0, 1, 2, 3, 5, 9, 5, 9}));
}

TEST_P(ReaderControl, ClockValuesOutOfRangeGiveMinusTenAndSendNothing)
{
    // The first eight rows each push one value just past an end of its range. A year of 100 would
    // need a third digit, and 0xFFFF is the largest value the parameter can hold.
    const uint16_t cases[][6] = {
        {100, 1, 1, 0, 0, 0}, {11, 0, 1, 0, 0, 0},  {11, 13, 1, 0, 0, 0},
        {11, 1, 0, 0, 0, 0},  {11, 1, 32, 0, 0, 0}, {11, 1, 1, 24, 0, 0},
        {11, 1, 1, 0, 60, 0}, {11, 1, 1, 0, 0, 60}, {0xFFFF, 1, 1, 0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx_setreadertime(handle, c[0], c[1], c[2], c[3], c[4], c[5]), -10) << c[0] << " " << c[1];
    // Checked after the whole table, so a single command sent by any row would fail it.
    EXPECT_TRUE(sent().empty());
}

TEST_P(ReaderControl, ClockIsReadFromItsDigits)
{
    // The digits are joined in pairs: 0, 9 gives the year 9 and 1, 2 gives the month 12.
    control().clock = {0, 9, 1, 2, 3, 1, 2, 3, 5, 9, 0, 7};
    uint16_t t[6] = {};
    ASSERT_EQ(qx_getreadertime(handle, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x25, {}}));
    EXPECT_EQ(std::vector<uint16_t>(t, t + 6), (std::vector<uint16_t>{9, 12, 31, 23, 59, 7}));

    // The simulated clock keeps what was set, so writing and reading back must give the same six
    // numbers.
    ASSERT_EQ(qx_setreadertime(handle, 11, 11, 2, 9, 4, 45), 0);
    ASSERT_EQ(qx_getreadertime(handle, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]), 0);
    EXPECT_EQ(std::vector<uint16_t>(t, t + 6), (std::vector<uint16_t>{11, 11, 2, 9, 4, 45}));
}

TEST_P(ReaderControl, ShortOrFailedClockAnswersLeaveTheOutputs)
{
    // Eleven digits are one short of the twelve a clock needs. The first five values would be
    // complete, yet none of them may be handed over.
    answer_with(0x25, {1, 1, 1, 1, 0, 2, 0, 9, 0, 4, 4});
    uint16_t t[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(qx_getreadertime(handle, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]), -1);
    env.reader.inject({sim::fault_kind::status, 0x10});
    EXPECT_EQ(qx_getreadertime(handle, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]), -1);
    // The sevens are compared once, after both failures, so neither call may have written a value.
    EXPECT_EQ(std::vector<uint16_t>(t, t + 6), (std::vector<uint16_t>(6, 7)));
}

TEST_P(ReaderControl, EepromReadSendsOffsetAndLengthBigEndian)
{
    // Bytes 16 to 47 hold 0 to 31, so each position in the result can be told apart.
    for (uint8_t i = 0; i < 32; ++i) control().eeprom[16 + i] = i;
    uint8_t data[40];
    std::memset(data, 0xEE, sizeof data);
    ASSERT_EQ(qx_srd_eeprom(handle, 16, 32, data), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x29, {0, 0, 0, 0x10, 0, 0, 0, 0x20}}));
    EXPECT_EQ(data[31], 31);
    // The byte after the 32 requested ones must keep its filler.
    EXPECT_EQ(data[32], 0xEE);

    env.reader.clear_log();
    // The function does not judge the range itself: the command goes out and the reader refuses
    // it. The eight different bytes also show the order within the offset and the length.
    ASSERT_EQ(qx_srd_eeprom(handle, 0x01020304, 0x0A0B0C0D, data), -1);  // beyond the EEPROM
    EXPECT_EQ(only_command(), (recorded_command{0x29, {1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D}}));
    // This is still the first byte of the earlier read. The failed call names a length far beyond
    // the 40-byte buffer, so it must not touch it.
    EXPECT_EQ(data[0], 0);
}

TEST_P(ReaderControl, EepromAnswerLongerThanAskedIsRefused)
{
    // Five bytes come back where four are asked for. Both buffers would have room for the fifth,
    // so the refusal rests on the requested count, not on the space.
    answer_with(0x29, bytes(5, 0x42));
    uint8_t data[8];
    std::memset(data, 0xEE, sizeof data);
    char text[16] = "keep";
    EXPECT_EQ(qx_srd_eeprom(handle, 0, 4, data), -1);
    EXPECT_EQ(qx_srd_eepromhex(handle, 0, 4, text), -1);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_STREQ(text, "keep");
}

TEST_P(ReaderControl, EepromHexWritesTwoCharactersAByteAndZerosForMissingBytes)
{
    control().eeprom[100] = 0xAB;
    control().eeprom[101] = 0x0C;
    char text[16];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(qx_srd_eepromhex(handle, 100, 3, text), 0);
    // The third byte was not set and reads as 0xFF. Six digits and the NUL fill text[0] to
    // text[6], so text[7] must keep its filler.
    EXPECT_STREQ(text, "AB0CFF");
    EXPECT_EQ(text[7], 'x');

    // One byte for three requested is a success here, unlike an answer that is too long: the two
    // missing bytes are written as 00.
    answer_with(0x29, {0x12});
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(qx_srd_eepromhex(handle, 0, 3, text), 0);
    EXPECT_STREQ(text, "120000");
}

TEST_P(ReaderControl, EepromWriteLaysOutOffsetLengthAndData)
{
    const uint8_t data[3] = {0xDE, 0xAD, 0x01};
    ASSERT_EQ(qx_swr_eeprom(handle, 300, 3, data), 0);
    // The offset 300 is 0x012C, so it is sent as 0, 0, 1, 0x2C. The length follows in four bytes,
    // then the data.
    EXPECT_EQ(only_command(), (recorded_command{0x2A, {0, 0, 0x01, 0x2C, 0, 0, 0, 3, 0xDE, 0xAD, 0x01}}));
    EXPECT_EQ(bytes(control().eeprom.begin() + 300, control().eeprom.begin() + 303), bytes(data, data + 3));

    env.reader.clear_log();
    // Two bytes need four characters, in either letter case. The zz after them is not looked at,
    // so it does not make the call fail.
    ASSERT_EQ(qx_swr_eepromhex(handle, 8, 2, "beEFzz"), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x2A, {0, 0, 0, 8, 0, 0, 0, 2, 0xBE, 0xEF}}));
    EXPECT_EQ(control().eeprom[9], 0xEF);
}

TEST_P(ReaderControl, EepromWriteCountsAndBadHexAreRefusedWithNothingSent)
{
    // 4088 is the largest count accepted; with the eight bytes of offset and length, the command
    // then carries 4096 bytes of data.
    const bytes most(4088, 0x5A);
    ASSERT_EQ(qx_swr_eeprom(handle, 0, 4088, most.data()), 0);
    EXPECT_EQ(only_command().data.size(), 8u + 4088u);

    env.reader.clear_log();
    const bytes too_many(4089, 0x5A);
    // The text is long enough for 4089 bytes, so the count alone causes the refusal.
    const std::string too_many_hex(2 * 4089, 'A');
    EXPECT_EQ(qx_swr_eeprom(handle, 0, 4089, too_many.data()), -1);
    EXPECT_EQ(qx_swr_eepromhex(handle, 0, 4089, too_many_hex.c_str()), -1);
    // In 32 bits this count would wrap when doubled for the characters (0xFFFFFFFE) or when eight
    // is added for the header (7), so the limit has to be applied to the count as given.
    EXPECT_EQ(qx_swr_eepromhex(handle, 0, 0xFFFFFFFF, too_many_hex.c_str()), -1);
    // The first pair is valid, but the whole text must convert before anything is sent. The next
    // call's text ends after one of its two bytes, which counts as bad hex too.
    EXPECT_EQ(qx_swr_eepromhex(handle, 0, 2, "12G4"), -1);
    EXPECT_EQ(qx_swr_eepromhex(handle, 0, 2, "12"), -1);
    EXPECT_TRUE(sent().empty());
    // The first write filled 0 to 4087. Index 4088 would have changed had a 4089-byte write gone
    // through.
    EXPECT_EQ(control().eeprom[4088], 0xFF);
}

TEST_P(ReaderControl, EepromWriteBeyondTheEndFails)
{
    const uint8_t data[2] = {1, 2};
    // Two bytes from the last position end one past the memory; from the position before it they
    // end exactly at its end.
    EXPECT_EQ(qx_swr_eeprom(handle, sim::reader_control::eeprom_size - 1, 2, data), -1);
    EXPECT_EQ(qx_swr_eeprom(handle, sim::reader_control::eeprom_size - 2, 2, data), 0);
}

TEST_P(ReaderControl, PassThroughSendsTheBlockAndHandsBackTheWholeAnswer)
{
    const uint8_t block[4] = {0x10, 0x20, 0x30, 0x40};
    uint8_t length = 0;
    uint8_t answer[400];
    std::memset(answer, 0xEE, sizeof answer);
    ASSERT_EQ(qx_rf_sim(handle, 3, block, &length, answer), 0);
    // The block has four bytes but the count is 3, so 0x40 stays behind. Without a prepared answer
    // the simulated reader echoes what it received.
    EXPECT_EQ(only_command(), (recorded_command{0x58, {0x10, 0x20, 0x30}}));
    EXPECT_EQ(length, 3);
    EXPECT_EQ(bytes(answer, answer + 4), (bytes{0x10, 0x20, 0x30, 0xEE}));

    // The count is kept to its low 8 bits; every byte is still copied.
    control().pass_through[{0x01}] = bytes(300, 0x77);
    // Prepared answers are looked up by the bytes of the block, so sending 0x01 brings the 300
    // bytes. The caller's buffer must have room for the real answer, as the returned count would
    // say 44.
    const uint8_t one = 0x01;
    ASSERT_EQ(qx_rf_sim(handle, 1, &one, &length, answer), 0);
    EXPECT_EQ(length, 300 - 256);
    EXPECT_EQ(answer[299], 0x77);
    EXPECT_EQ(answer[300], 0xEE);

    env.reader.clear_log();
    // With a count of zero the block may be null. The command is still sent, and the empty echo
    // sets the length back from 44 to 0.
    ASSERT_EQ(qx_rf_sim(handle, 0, nullptr, &length, answer), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x58, {}}));
    EXPECT_EQ(length, 0);
}

TEST_P(ReaderControl, PassThroughFailureLeavesTheOutputs)
{
    env.reader.inject({sim::fault_kind::status, 0x33});
    const uint8_t block[1] = {0x10};
    // Both outputs start at 0xEE, a value that a written length or answer would replace.
    uint8_t length = 0xEE;
    uint8_t answer[4] = {0xEE};
    EXPECT_EQ(qx_rf_sim(handle, 1, block, &length, answer), -1);
    EXPECT_EQ(length, 0xEE);
    EXPECT_EQ(answer[0], 0xEE);
}

TEST_P(ReaderControl, EveryFunctionFoldsAReaderStatusIntoMinusOne)
{
    uint8_t buffer[64];
    char text[64];
    uint16_t t[6];
    uint8_t length;
    // The order of the rows matters a little: the EEPROM read ends with a success that fills the
    // buffer which the EEPROM write then sends. The pass-through row uses that buffer as both
    // block and answer.
    const struct {
        const char* name;
        std::function<int32_t()> call;
    } calls[] = {
        {"beep", [&] { return qx_beep(handle, 1); }},
        {"ctlled", [&] { return qx_ctlled(handle, 1, 2); }},
        {"reset", [&] { return qx_reset(handle); }},
        {"config_card", [&] { return qx_config_card(handle, 'A'); }},
        {"set_baudrate", [&] { return qx_set_baudrate(handle, 9600); }},
        {"srd_eeprom", [&] { return qx_srd_eeprom(handle, 0, 4, buffer); }},
        {"srd_eepromhex", [&] { return qx_srd_eepromhex(handle, 0, 4, text); }},
        {"swr_eeprom", [&] { return qx_swr_eeprom(handle, 0, 4, buffer); }},
        {"swr_eepromhex", [&] { return qx_swr_eepromhex(handle, 0, 1, "00"); }},
        {"setreadertime", [&] { return qx_setreadertime(handle, 1, 1, 1, 1, 1, 1); }},
        {"getreadertime", [&] { return qx_getreadertime(handle, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]); }},
        {"rf_sim", [&] { return qx_rf_sim(handle, 1, buffer, &length, buffer); }},
    };
    for (const auto& c : calls) {
        // An injected fault is used up by one exchange, so each status needs its own injection.
        for (const uint8_t status : {0x01, 0x27, 0x7F, 0xFF}) {
            env.reader.inject({sim::fault_kind::status, status});
            EXPECT_EQ(c.call(), -1) << c.name << " status " << int{status};
        }
        env.reader.inject({sim::fault_kind::wrong_check});
        EXPECT_EQ(c.call(), -1) << c.name;
        // With no fault left the same call must succeed, which shows that five failures in a row
        // did not spoil the handle.
        EXPECT_EQ(c.call(), 0) << c.name;
    }
}

KORVEL_ON_BOTH_LINKS(ReaderControl);

// qx_setID writes raw bytes outside any frame and reads no answer. The transports hand what they
// received over on their own threads, so the checks wait for it to arrive.
template <class Ready>
void wait_for(Ready ready)
{
    // Gives up after about two seconds (200 waits of 10 ms) without reporting it; the caller's own
    // comparison then fails on what is missing.
    for (int i = 0; i < 200 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bytes stray_after(const virtual_reader_env& env, std::size_t n)
{
    // The whole log is returned, not just n bytes, so surplus bytes that have already arrived make
    // the comparison fail.
    wait_for([&] { return env.reader.stray_bytes().size() >= n; });
    return env.reader.stray_bytes();
}

TEST(SetId, SerialWritesHalfTheLengthInBytesWithoutAFrame)
{
    virtual_reader_env env;
    const int32_t handle = env.open(link_kind::serial);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(qx_setID(handle, "0102030405060708090A0B", 22), 0);
    EXPECT_EQ(stray_after(env, 11), (bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_TRUE(env.reader.commands().empty());

    // 25 characters: 12 bytes, the twelfth never converted and so zero.
    env.reader.clear_log();
    ASSERT_EQ(qx_setID(handle, "A1A2A3A4A5A6A7A8A9AAABACAD", 25), 0);
    EXPECT_EQ(stray_after(env, 12),
              (bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0}));

    // The first 22 characters always convert; a shorter text sends zeros for the whole count.
    env.reader.clear_log();
    // The text stops before 22 characters, so the conversion fails as a whole: even the valid A1
    // and A2 are sent as zeros, and the call still returns 0.
    ASSERT_EQ(qx_setID(handle, "A1A2", 4), 0);
    EXPECT_EQ(stray_after(env, 2), (bytes{0, 0}));
    env.reader.clear_log();
    // Five characters give two bytes. The G is the 22nd character, far beyond those, but it still
    // turns both bytes into zeros.
    ASSERT_EQ(qx_setID(handle, "A1A2A3A4A5A6A7A8A9AAAG", 5), 0);
    EXPECT_EQ(stray_after(env, 2), (bytes{0, 0}));

    env.reader.clear_log();
    // 26 characters would make 13 bytes, one more than the 12 that a length of 25 gave above.
    EXPECT_EQ(qx_setID(handle, "A1A2A3A4A5A6A7A8A9AAABACADAE", 26), -1);
    EXPECT_EQ(qx_setID(12345, "A1A2", 4), -1);
    EXPECT_EQ(qx_beep(handle, 1), 0);  // the line still works
    // The beep's answer proves that the reader has read everything written before it, so stray
    // bytes from the refused calls would be in the log by now.
    EXPECT_TRUE(env.reader.stray_bytes().empty());
    qx_exit(handle);
}

TEST(SetId, UsbSendsWholeFeatureReports)
{
    virtual_reader_env env;
    env.reader.usb_input_report_length = 7;  // 6 payload bytes a report
    const int32_t handle = env.open(link_kind::usb);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(qx_setID(handle, "0102030405060708090A0B", 24), 0);
    wait_for([&] { return env.reader.usb_reports().size() >= 2; });
    // 24 characters make 12 bytes, which fill two reports of six, each after a leading 0. The text
    // supplies just 11 bytes, so the last one is zero.
    EXPECT_EQ(env.reader.usb_reports(), (std::vector<bytes>{{0, 1, 2, 3, 4, 5, 6}, {0, 7, 8, 9, 10, 11, 0}}));
    EXPECT_TRUE(env.reader.commands().empty());

    // Counts that are no whole number of reports are refused with nothing sent.
    env.reader.clear_log();
    // 22 and 26 characters make 11 and 13 bytes, on either side of the 12 that fill two reports.
    EXPECT_EQ(qx_setID(handle, "0102030405060708090A0B", 22), -1);
    EXPECT_EQ(qx_setID(handle, "0102030405060708090A0B", 26), -1);
    EXPECT_TRUE(env.reader.usb_reports().empty());
    qx_exit(handle);
    // The same call succeeded while the handle was open, so the closed handle is what makes it
    // fail.
    EXPECT_EQ(qx_setID(handle, "0102030405060708090A0B", 24), -1);
}

TEST(SetId, UsbWithTheUsualReportSizeTakesNoIdentifier)
{
    virtual_reader_env env;
    const int32_t handle = env.open(link_kind::usb);
    ASSERT_GT(handle, 0);
    // The report length is left at the simulator's own value here, and the 12 bytes that were
    // accepted with six to a report are refused.
    EXPECT_EQ(qx_setID(handle, "0102030405060708090A0B", 24), -1);
    EXPECT_TRUE(env.reader.usb_reports().empty());
    qx_exit(handle);
}

}  // namespace

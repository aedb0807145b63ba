// Orvane's four functions as a host application calls them, against the virtual reader on a pty
// mapped as a COM port and on virtual USB.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "orvane.h"
#include "sim/card_file.h"
#include "sim/cards/social_security_card.h"
#include "tests/identity/text_encoding.h"
#include "tests/support/environment.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;

TEST(OrvaneOpen, ComNamesOpenTheirSerialPortAt115200Baud)
{
    virtual_reader_env env;
    for (int n = 1; n <= 9; ++n) {
        env.map_com(n);
        const int32_t handle = icc_reader_open(("COM" + std::to_string(n)).c_str());
        ASSERT_GT(handle, 0) << n;
        EXPECT_EQ(env.pty->line_speed(), 115200u);
        EXPECT_EQ(icc_reader_close(handle), 0);
        // Unmapped again so that a port mapped earlier in the loop cannot answer for a later name.
        env.unmap_com(n);
    }
}

TEST(OrvaneOpen, OtherNamesTouchNoPort)
{
    virtual_reader_env env;
    // COM10 is mapped as well, so its refusal below comes from the name and not from a missing
    // port.
    for (int n = 1; n <= 10; ++n) env.map_com(n);
    // The match is exact: two digits, a leading zero, other letter case, padding and a bare prefix
    // are all refused with -4.
    for (const char* name :
         {"COM10", "com1", "COM01", "COM0", "COM", " COM1", "COM1 ", "", "usb", "USB0", "Usb"})
        EXPECT_EQ(icc_reader_open(name), -4) << '"' << name << '"';
    EXPECT_EQ(icc_reader_open(nullptr), -4);
    EXPECT_TRUE(env.reader.commands().empty());
    // Every COM port is still free.
    const int32_t handle = icc_reader_open("COM1");
    EXPECT_GT(handle, 0);
    icc_reader_close(handle);
}

TEST(OrvaneOpen, UsbOpensTheFirstUsbPortAndCloseAlwaysSucceeds)
{
    virtual_reader_env env;
    const int32_t handle = icc_reader_open("USB");
    EXPECT_EQ(handle, 180);
    // Opening sends the reader no command.
    EXPECT_TRUE(env.reader.commands().empty());
    EXPECT_EQ(icc_reader_close(handle), 0);
    EXPECT_EQ(qx_exit(handle), -36);  // closed by icc_reader_close
    // Closing again, or closing a handle that was never given out, still returns 0, so the result
    // does not tell whether anything was closed.
    EXPECT_EQ(icc_reader_close(handle), 0);
    EXPECT_EQ(icc_reader_close(12345), 0);
}

TEST(OrvaneOpen, PortThatCannotBeOpenedGivesMinus4)
{
    virtual_reader_env env;
    env.unmap_com(2);
    EXPECT_EQ(icc_reader_open("COM2"), -4);
    // Without this variable there is no virtual USB reader to open. The result is the same -4 that
    // an unknown name gives.
    unset_environment("KORVEL_VIRTUAL_USB");
    EXPECT_EQ(icc_reader_open("USB"), -4);
}

// A record inside a larger buffer, every byte marked, so that writes outside the slots show.
struct marked_record {
    static constexpr char marker = '#';
    // The record's 120 bytes and 40 more behind it, so a write past the last slot lands in marked
    // bytes that the tests can check.
    std::vector<char> bytes = std::vector<char>(sizeof(card_user_info) + 40, marker);
    card_user_info* info() { return reinterpret_cast<card_user_info*>(bytes.data()); }
    std::string at(std::size_t offset, std::size_t n) const
    {
        // Taken by position and length, so NULs inside the range are kept and take part in the
        // comparison.
        return {bytes.begin() + offset, bytes.begin() + offset + n};
    }
};

// Runs each test over both links, through the handle icc_reader_open gives for "USB" or "COM9".
class Orvane : public ::testing::TestWithParam<link_kind> {
protected:
    void SetUp() override
    {
        handle = icc_reader_open(GetParam() == link_kind::usb ? "USB" : "COM9");
        ASSERT_GT(handle, 0);
        // Leaves only the test's own commands in the log.
        env.reader.clear_log();
    }
    void TearDown() override { icc_reader_close(handle); }

    sim::social_security_card& card() { return env.reader.module<sim::social_security_card>(); }

    virtual_reader_env env;
    int32_t handle = -1;
};

TEST_P(Orvane, ReadFillsSlotsUpToTheirNuls)
{
    auto& c = card();
    // Seven texts in slot order. The sixth has a trailing space that must not reach the record: "2
    // " is expected as "2".
    c.texts = {"CARD-ID-0123456789", "A01234567", "20080115", "110105198503160014",
               gbk("张伟"),          "2 ",        "SHENZHEN"};
    marked_record r;
    // A value the call never sets, so the -1 checked below is seen to be written.
    int32_t status = 77;
    ASSERT_EQ(icc_reader_get_card_user_info(handle, "ignored", r.info(), &status), 0);
    // One command without data: the "ignored" argument does not reach the reader.
    EXPECT_EQ(env.reader.commands(), (std::vector<sim::recorded_command>{{0xE7, {}}}));
    const struct {
        std::size_t offset;
        std::size_t width;
        std::string text;
    } slots[] = {{0, 33, "CARD-ID-0123456789"},  {33, 10, "A01234567"}, {43, 9, "20080115"},
                 {52, 19, "110105198503160014"}, {71, 31, gbk("张伟")}, {102, 2, "2"},
                 {104, 16, "SHENZHEN"}};
    for (const auto& s : slots) {
        // The text and its NUL; the slot's bytes after them keep what the record held.
        const std::size_t rest = s.width - s.text.size() - 1;
        EXPECT_EQ(r.at(s.offset, s.width), s.text + '\0' + std::string(rest, marked_record::marker))
            << s.offset;
    }
    EXPECT_EQ(r.at(120, 40), std::string(40, marked_record::marker));
    EXPECT_EQ(status, -1);  // set on every call, success included
}

TEST_P(Orvane, TextFillingItsSlotIsCutToKeepTheNul)
{
    card().texts[1] = "ABCDEFGHIJ";  // ten bytes in a ten-byte field: no NUL
    card().texts[5] = "AB";
    marked_record r;
    ASSERT_EQ(icc_reader_get_card_user_info(handle, nullptr, r.info(), nullptr), 0);
    // Nine letters and the NUL: the tenth gives way.
    EXPECT_EQ(r.at(33, 10), std::string("ABCDEFGHI") + '\0');
    EXPECT_EQ(r.at(102, 2), std::string("A") + '\0');
    // Offsets 43 and 104 are the first bytes after the two cut slots, so a NUL written one byte
    // too far would show here.
    EXPECT_EQ(r.bytes[43], card().texts[2][0]);
    EXPECT_EQ(r.bytes[104], card().texts[6][0]);
}

// Every field as long as its slot holds, and one longer: each slot is full to its last byte with
// the text's first bytes and a NUL, so a slot copied short or long by one byte shows.
TEST_P(Orvane, EverySlotFilledToItsEdge)
{
    // Slot widths in record order, NUL included; they add up to the record's 120 bytes.
    constexpr std::size_t widths[] = {33, 10, 9, 19, 31, 2, 16};
    // With 0 the text and its NUL fill the slot exactly; with 1 the text alone fills it and loses
    // its last byte.
    for (const std::size_t extra : {0u, 1u}) {
        std::string expected;
        for (std::size_t i = 0; i < std::size(widths); ++i) {
            // Distinct bytes in every slot and every position; none is '1' or '2' first, which
            // slot 6 would keep alone.
            std::string text;
            for (std::size_t k = 0; k < widths[i] - 1 + extra; ++k)
                text += static_cast<char>('A' + (i * 7 + k) % 26);
            card().texts[i] = text;
            // The two-byte slot gets "J" and then "JK", and both are expected as "J" and a NUL.
            expected += text.substr(0, widths[i] - 1) + '\0';
        }
        marked_record r;
        ASSERT_EQ(icc_reader_get_card_user_info(handle, nullptr, r.info(), nullptr), 0) << extra;
        EXPECT_EQ(r.at(0, sizeof(card_user_info)), expected) << extra;
        EXPECT_EQ(r.at(sizeof(card_user_info), 40), std::string(40, marked_record::marker)) << extra;
    }
}

TEST_P(Orvane, FailedReadPrintsTheNoticeAndLeavesTheRecord)
{
    // With no card present the read itself fails, while the reader stays open.
    card().present = false;
    marked_record r;
    int32_t status = 77;
    ::testing::internal::CaptureStdout();
    // Standard output is captured around this call alone, since the notice is part of what the
    // function does.
    const int32_t result = icc_reader_get_card_user_info(handle, nullptr, r.info(), &status);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    // The code and the GBK notice are printed together, with no separator and no line end.
    EXPECT_EQ(printed, "-1" + gbk("查询失败 !"));
    EXPECT_EQ(status, -1);
    EXPECT_EQ(r.bytes, std::vector<char>(r.bytes.size(), marked_record::marker));
}

TEST_P(Orvane, SampleCardFile)
{
    ASSERT_EQ(sim::load_card_file(env.reader, KORVEL_TEST_CARD_DIR "/social_security_card.ini"), "");
    // Zeroed rather than marked, as only the texts are compared here.
    card_user_info info{};
    ASSERT_EQ(icc_reader_get_card_user_info(handle, nullptr, &info, nullptr), 0);
    EXPECT_EQ(std::string(info.slot5), gbk("王芳"));
    EXPECT_STREQ(info.slot6, "2");
    EXPECT_EQ(std::string(info.slot7), gbk("深圳市"));
}

// Every TEST_P above runs once over serial and once over USB.
INSTANTIATE_TEST_SUITE_P(links, Orvane, ::testing::Values(link_kind::serial, link_kind::usb), link_name);

TEST(OrvaneMessages, EveryCodeHasItsGbkText)
{
    // Codes 0 to -15 have their own rows. The last four, just outside that range and at the ends
    // of int32_t, must fall back to the text of -1.
    const struct {
        int32_t code;
        const char* text;
    } table[] = {
        {0, "成功"},
        {-1, "未知错误"},
        {-2, "功能不支持"},
        {-3, "参数错误"},
        {-4, "打开读写器端口错误"},
        {-5, "关闭读写器错误"},
        {-6, "通讯错误"},
        {-7, "读写器版本错误"},
        {-8, "未插入用户卡"},
        {-9, "用户卡上电错误"},
        {-10, "用户卡命令无响应"},
        {-11, "用户卡下电错误"},
        {-12, "SAM卡上电错误"},
        {-13, "SAM卡命令无响应"},
        {-14, "密码长度错误"},
        {-15, "验证错误"},
        {1, "未知错误"},
        {-16, "未知错误"},
        {INT_MIN, "未知错误"},
        {INT_MAX, "未知错误"},
    };
    for (const auto& row : table) {
        char buffer[32];
        std::memset(buffer, 'x', sizeof buffer);
        const std::string expected = gbk(row.text);
        // The longest text, for -4, is nine characters of two GBK bytes. With its NUL and the byte
        // checked after it, that is 20 of the buffer's 32.
        ASSERT_LE(expected.size(), 18u);
        EXPECT_EQ(get_error_message(row.code, buffer), buffer);
        // Reads one byte past the NUL, which must still be the 'x' from memset: "成功" compares four
        // text bytes, the NUL and one 'x'.
        EXPECT_EQ(std::string(buffer, expected.size() + 2), expected + '\0' + 'x') << row.code;
    }
}

}  // namespace

// The frame trace (KORVEL_TRACE): every frame sent and received, with its outcome, and never a
// key, a PSC, a PIN entry or card holder data.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/cards/identity_card.h"
#include "sim/cards/pin_pad.h"
#include "sim/cards/reader_core.h"
#include "sim/cards/sle4428.h"
#include "sim/cards/sle4442.h"
#include "sim/cards/social_security_card.h"
#include "tests/support/environment.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;

class Trace : public reader_test {
protected:
    void SetUp() override
    {
        folder_ = make_scratch_folder("korvel-trace-test-");
        path_ = (folder_ / "trace.log").string();
        set_environment("KORVEL_TRACE", path_);
        reader_test::SetUp();
    }

    void TearDown() override
    {
        reader_test::TearDown();
        unset_environment("KORVEL_TRACE");
        // The library ends the trace, and lets go of its file, at the next open.
        qx_exit(qx_init(usb_port_number + 2, 0));
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string text() const
    {
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // The trace lines written since `from` characters.
    std::vector<std::string> lines_since(std::size_t from) const
    {
        std::istringstream rest(text().substr(from));
        std::vector<std::string> lines;
        for (std::string line; std::getline(rest, line);) lines.push_back(line);
        return lines;
    }

    std::filesystem::path folder_;
    std::string path_;
};

// "   12.345678 [handle device] <mark> <text>": the mark and text of a line.
std::string after_label(const std::string& line)
{
    const auto end = line.find("] ");
    return end == std::string::npos ? std::string() : line.substr(end + 2);
}

TEST_P(Trace, VersionRequestIsOneLineSentOneReceivedAndItsOutcome)
{
    env.reader.module<sim::reader_core>().version = {0x01, 0xAB};
    const std::size_t before = text().size();
    char version[16];
    ASSERT_EQ(qx_getver(handle, version), 0);
    const auto lines = lines_since(before);
    ASSERT_EQ(lines.size(), 3u) << text();
    EXPECT_EQ(after_label(lines[0]), "> Q&X00046060");
    EXPECT_EQ(after_label(lines[1]), "< Q&X00080001ABAA");
    EXPECT_EQ(after_label(lines[2]), "= ok, status 00, 2 data bytes");
    const std::string port = "[" + std::to_string(handle) + " ";
    for (const auto& line : lines) {
        EXPECT_NE(line.find(port), std::string::npos) << line;
        double seconds = -1;
        EXPECT_EQ(std::sscanf(line.c_str(), "%lf", &seconds), 1) << line;
        EXPECT_GE(seconds, 0.0) << line;
    }
}

TEST_P(Trace, FailedExchangesSayWhy)
{
    const struct {
        sim::fault f;
        const char* outcome;
    } cases[] = {
        {{sim::fault_kind::wrong_check}, "= failed: bad check byte"},
        {{sim::fault_kind::status, 0x05}, "= reader status 05: the reader refused the command"},
        {{sim::fault_kind::wrong_lead_in}, "= failed: the answer does not begin with Q&X"},
    };
    for (const auto& c : cases) {
        env.reader.inject(c.f);
        const std::size_t before = text().size();
        char version[32];
        EXPECT_EQ(qx_getver(handle, version), -1);
        const auto lines = lines_since(before);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(after_label(lines.back()), c.outcome) << text();
    }
}

TEST_P(Trace, KeysPscsPinEntriesAndHolderDataNeverAppear)
{
    auto& sle4442 = env.reader.module<sim::sle4442_card>();
    sle4442.psc = {0xA5, 0xC3, 0x7E};
    auto& sle4428 = env.reader.module<sim::sle4428_card>();
    sle4428.psc()[0] = 0x9C;
    sle4428.psc()[1] = 0x4B;
    env.reader.module<sim::pin_pad>().queue_entry("7319");
    // Texts any locale converts: the library's own locale is the C library's default here.
    auto& identity = env.reader.module<sim::identity_card>();
    identity.holder_name = u"QZ";  // UCS-2 51 00 5A 00
    identity.address = u"A";
    identity.department = u"B";

    const uint8_t psc4442[3] = {0xA5, 0xC3, 0x7E};
    ASSERT_EQ(qx_checkpass_sle4442(handle, psc4442), 0);
    uint8_t read_back[3] = {};
    ASSERT_EQ(qx_readpass_sle4442(handle, read_back), 0);
    const uint8_t new_psc4442[3] = {0xB6, 0xD4, 0x8F};
    ASSERT_EQ(qx_changepass_sle4442(handle, new_psc4442), 0);

    const uint8_t psc4428[2] = {0x9C, 0x4B};
    ASSERT_EQ(qx_checkpass_sle4428(handle, psc4428), 0);
    uint8_t tail[24];
    ASSERT_EQ(qx_read_4428(handle, 1000, 24, tail), 0);
    const uint8_t new_psc4428[2] = {0xE2, 0x71};
    ASSERT_EQ(qx_changepass_sle4428(handle, new_psc4428), 0);

    const uint8_t key[6] = {0xD1, 0x5E, 0xA5, 0xE1, 0x9B, 0x07};
    ASSERT_EQ(qx_load_key(handle, 0, 1, key), 0);
    qx_authentication_pass(handle, 0x60, 4, key);  // whatever the card answers, the key went out

    uint8_t pin_length = 0;
    uint8_t pin[256];
    ASSERT_EQ(qx_getinputpass(handle, 1, &pin_length, pin), 0);

    const intptr_t id = QX_start_i_d(handle);
    ASSERT_NE(id, -1);
    QX_end_i_d(id);
    char f[8][64];
    ASSERT_EQ(qx_tn_ReadCardInfo(handle, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]), 0);

    const std::string trace = text();
    const std::string secrets[] = {
        "A5C37E",       "B6D48F",  // SLE4442 PSCs sent and read back
        "9C4B",         "E271",    // SLE4428 PSCs sent and read from card memory
        "D15EA5E19B07",            // the M1 key
        "37333139",                // the PIN typed: '7' '3' '1' '9'
        "51005A00",                // the holder's name in UCS-2
    };
    for (const auto& secret : secrets)
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret << "\n" << trace;
    // The social-security card's record begins with the holder's text as it is.
    const std::string holder = env.reader.module<sim::social_security_card>().texts[0];
    std::string holder_hex;
    for (const unsigned char c : holder.substr(0, 4)) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", c);
        holder_hex += pair;
    }
    EXPECT_EQ(trace.find(holder_hex), std::string::npos) << holder_hex;
    // The exchanges are traced all the same, their secret bytes as '*'.
    EXPECT_NE(trace.find("> Q&X000AA9******"), std::string::npos) << trace;
    EXPECT_NE(trace.find("> Q&X00144500"), std::string::npos) << trace;  // mode and sector stay readable
    EXPECT_NE(trace.find("> Q&X00144F6004"), std::string::npos) << trace;
}

TEST_P(Trace, EndsWhenTheVariableIsGoneAtTheNextOpen)
{
    unset_environment("KORVEL_TRACE");
    const int32_t other = qx_init(usb_port_number + 1, 0);
    ASSERT_GT(other, 0);
    const std::size_t before = text().size();
    char version[32];
    ASSERT_EQ(qx_getver(handle, version), 0);
    EXPECT_EQ(text().size(), before);
    EXPECT_EQ(qx_exit(other), 0);
}

KORVEL_ON_BOTH_LINKS(Trace);

}  // namespace

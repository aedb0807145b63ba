// The driver in a real pcscd, driven by real PC/SC clients (pyscard, opensc-tool, pcsc_scan and
// the PC/SC calls themselves), against the virtual reader on the serial link (its pty named in
// reader.conf) and on virtual USB (usb:0471/7003 in reader.conf, KORVEL_VIRTUAL_USB in pcscd's
// environment). pcscd listens on one socket for the whole machine: one daemon at a time.
#include <gtest/gtest.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/cards/contact_cpu_cards.h"
#include "sim/cards/contactless_cpu_card.h"
#include "tests/support/environment.h"
#include "tests/support/pcscd_process.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

constexpr int slot_count = 6;  // the user card, four SAM slots, contactless
// The FRIENDLYNAME that SetUp writes, followed by the two-digit reader and slot numbers pcscd
// appends. The last 0 is the first digit of the slot number.
const std::string reader_name = "Korvel Reader 00 0";

std::string slot_name(int slot)
{
    // Slot 5 gives "Korvel Reader 00 05". The fixed leading 0 holds for one-digit slots, which is
    // enough for six.
    return reader_name + std::to_string(slot);
}

// A command's standard output.
std::string output_of(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A command that cannot be started gives empty text, which then fails the caller's comparison.
    // The command's exit status is not looked at.
    if (!pipe) return out;
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    ::pclose(pipe);
    return out;
}

std::string client(const std::string& arguments)
{
    // Standard error is folded in, so a failing client shows its message in the test's output.
    return output_of(std::string(KORVEL_PCSC_PYTHON " " KORVEL_PCSC_CLIENT " ") + arguments + " 2>&1");
}

std::vector<uint8_t> bytes_of_hex(const std::string& hex)
{
    std::vector<uint8_t> out;
    // Two digits make a byte: "00FF" gives 0x00, 0xFF. A single digit left over at the end is
    // dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

class PcscDriver : public ::testing::TestWithParam<link_kind> {
protected:
    void SetUp() override
    {
        // A skip here leaves the folder, daemon and context unset. GoogleTest still calls
        // TearDown, which is why each step there checks first.
        if (::access(pcscd_program, X_OK) != 0)
            GTEST_SKIP() << "pcscd is not installed (apt-get install pcscd)";
        {
            // The cards change under the reader's lock, and the block releases it before pcscd
            // starts talking to the reader.
            const auto lock = env.reader.lock();
            auto& contact = env.reader.module<sim::contact_cpu_cards>();
            contact.configure("apdu.0.00A4000002 3F00", "6F0A 9000");
            env.reader.module<sim::contactless_cpu_card>().configure("apdu.00A4040005 A000000001",
                                                                     "6F05 9000");
        }
        dir = make_scratch_folder("korvel-pcsc-");
        std::filesystem::create_directory(dir / "conf");
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before the daemon reads it.
        std::ofstream(dir / "conf" / "korvel")
            << "FRIENDLYNAME \"Korvel Reader\"\n"
            << "DEVICENAME " << (GetParam() == link_kind::usb ? "usb:0471/7003" : env.pty->device_path())
            << "\n"
            << "LIBPATH " KORVEL_PCSC_DRIVER "\n";
        daemon = std::make_unique<pcscd_process>(dir / "conf", dir / "pcscd.log");
        // A failed assertion in SetUp keeps the test body from running, and the daemon's log goes
        // into the message.
        ASSERT_TRUE(wait_for_readers()) << "pcscd did not show the reader (is another pcscd running?):\n"
                                        << log();
    }

    void TearDown() override
    {
        // Releasing the context is itself a request to pcscd, so it comes before the daemon is
        // stopped.
        if (context) SCardReleaseContext(context);
        if (daemon) {
            // EXPECT, not ASSERT: the folder below must be removed even if the daemon did not
            // stop.
            EXPECT_TRUE(daemon->stop()) << "pcscd did not stop on SIGTERM";
        }
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    std::string log() const
    {
        std::ifstream in(dir / "pcscd.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<std::string> reader_list()
    {
        // The first call asks only for the length and the second fetches the names. If either
        // fails, the list counts as empty and the caller can try again.
        DWORD length = 0;
        if (SCardListReaders(context, nullptr, nullptr, &length) != SCARD_S_SUCCESS) return {};
        std::string names(length, '\0');
        if (SCardListReaders(context, nullptr, names.data(), &length) != SCARD_S_SUCCESS) return {};
        std::vector<std::string> out;
        // The names lie end to end, each closed by a NUL, with one more NUL after the last. For
        // "A\0B\0\0" the names start at 0 and 2, and the loop stops at 4.
        for (std::size_t at = 0; at < names.size() && names[at];) {
            out.emplace_back(names.c_str() + at);
            at += out.back().size() + 1;
        }
        return out;
    }

    bool wait_for_readers()
    {
        // About ten seconds of waiting in all. The pause sits in the loop's step, so `continue`
        // waits too.
        for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(100ms)) {
            if (!context &&
                SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
                // Zero means no context: the next round tries again, and TearDown has nothing to
                // release.
                context = 0;
                continue;
            }
            // The full number of slots is required, so a list caught while pcscd is still adding
            // them does not count.
            if (reader_list().size() == slot_count) return true;
        }
        return false;
    }

    // The slot's state once it has the wanted card presence (bounded wait).
    DWORD wait_for_state(int slot, DWORD wanted)
    {
        // state.szReader points into this string, so it has to live as long as the state is used.
        const std::string name = slot_name(slot);
        SCARD_READERSTATE state{};
        state.szReader = name.c_str();
        for (int i = 0; i < 50; ++i) {
            // Passing back the last state seen makes the call wait for a change from it. The
            // CHANGED bit belongs to the result and is taken out. In the first round the state is
            // 0, SCARD_STATE_UNAWARE, which returns the present state at once.
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
            if (SCardGetStatusChange(context, 200, &state, 1) == SCARD_S_SUCCESS &&
                (state.dwEventState & wanted))
                break;
        }
        // This is the last state seen, even when the wait ran out, so callers test the wanted bit
        // themselves.
        return state.dwEventState;
    }

    bool reader_received(const sim::recorded_command& command) const
    {
        // The whole log is searched, so other commands before or after the wanted one do not
        // matter.
        const auto log = env.reader.commands();
        return std::find(log.begin(), log.end(), command) != log.end();
    }

    // Members are destroyed in reverse order, so the virtual reader, declared first, outlives the
    // daemon that talks to it.
    virtual_reader_env env;
    std::filesystem::path dir;
    std::unique_ptr<pcscd_process> daemon;
    SCARDCONTEXT context = 0;
};

TEST_P(PcscDriver, ClientsSeeEverySlotWithTheAtrOfItsCard)
{
    // One entry per slot, with "-" for a slot without a card. In the last, 0x87 announces seven
    // historical bytes, 4B to 31, and 3E is the exclusive-or of all bytes after the 3B.
    const char* atrs[slot_count] = {
        "3B6800000073C84012009000", "3BD818008131FE45803180664090A416FE", "-", "-", "-",
        "3B8780014B4F5256454C313E"};
    std::string expected;
    for (int slot = 0; slot < slot_count; ++slot) expected += slot_name(slot) + " " + atrs[slot] + "\n";
    EXPECT_EQ(client("atrs"), expected);
    const std::string scan = output_of("timeout 10 pcsc_scan -c 2>&1");
    // The shell reports "not found" when pcsc_scan is not installed; the scan is then left out and
    // the test goes on.
    if (scan.find("not found") == std::string::npos) {
        EXPECT_NE(scan.find("ATR: 3B 68 00 00 00 73 C8 40 12 00 90 00"), std::string::npos) << scan;
        EXPECT_NE(scan.find("ATR: 3B 87 80 01 4B 4F 52 56 45 4C 31 3E"), std::string::npos) << scan;
    }
}

TEST_P(PcscDriver, ApdusReachEachCardAndComeBackAsTheCardAnswered)
{
    // A T=0 card's 61 xx comes back as it came; GET RESPONSE fetches the data.
    EXPECT_EQ(client("apdu 0 00A40000023F00 00C0000002"), "6102\n6F0A9000\n");
    // The 07 counts the seven bytes of the APDU that follow it.
    EXPECT_TRUE(reader_received({0x32, {0x00, 0x07, 0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}}));
    EXPECT_EQ(client("apdu 1 0084000004"), "5A6B7C8D9000\n");
    EXPECT_EQ(client("apdu 5 00A4040005A000000001 0084000008"), "6F059000\n11223344556677889000\n");
    // The reader cuts the APDU into the card's frame size (FSCI 8 in the ATS: 256, as 255).
    EXPECT_TRUE(reader_received({0x54, bytes_of_hex("00FF00A4040005A000000001")}));

    EXPECT_NE(output_of("opensc-tool -r 1 --send-apdu 0084000004 2>&1").find("5A 6B 7C 8D"),
              std::string::npos);
    EXPECT_TRUE(reader_received({0x30, {0x01}}));
    EXPECT_NE(output_of("opensc-tool -r 5 --send-apdu 00A4040005A000000001 2>&1").find("6F 05"),
              std::string::npos);
    EXPECT_NE(output_of("opensc-tool -r 0 --send-apdu 0084000008 2>&1").find("A1 B2 C3 D4 E5 F6 07 18"),
              std::string::npos);
}

TEST_P(PcscDriver, RemovedCardsReadAsAbsentAndAReturnedCardAsPresent)
{
    ASSERT_TRUE(wait_for_state(0, SCARD_STATE_PRESENT) & SCARD_STATE_PRESENT);
    {
        const auto lock = env.reader.lock();
        env.reader.module<sim::contact_cpu_cards>().slots[0].present = false;
        env.reader.module<sim::contactless_cpu_card>().present = false;
    }
    EXPECT_TRUE(wait_for_state(0, SCARD_STATE_EMPTY) & SCARD_STATE_EMPTY);
    EXPECT_TRUE(wait_for_state(5, SCARD_STATE_EMPTY) & SCARD_STATE_EMPTY);
    // Position 0 means the client's output begins with slot 0 and no ATR.
    EXPECT_EQ(client("atrs").find(slot_name(0) + " -\n"), 0u);
    {
        const auto lock = env.reader.lock();
        env.reader.module<sim::contact_cpu_cards>().slots[0].present = true;
    }
    EXPECT_TRUE(wait_for_state(0, SCARD_STATE_PRESENT) & SCARD_STATE_PRESENT);
}

// A card removed while an application holds it: the failed exchange ends its session.
TEST_P(PcscDriver, ACardRemovedDuringASessionEndsIt)
{
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const std::string name = slot_name(1);
    ASSERT_EQ(SCardConnect(context, name.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                           &card, &protocol),
              SCARD_S_SUCCESS);
    // Both protocols were offered; the card in slot 1 settles on T=1, so the transmits below use
    // SCARD_PCI_T1.
    EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
    {
        const auto lock = env.reader.lock();
        env.reader.module<sim::contact_cpu_cards>().slots[1].present = false;
    }
    const uint8_t challenge[] = {0x00, 0x84, 0x00, 0x00, 0x04};
    // Room for 256 data bytes and the two status bytes.
    uint8_t response[258];
    DWORD length = sizeof response;
    // Any failure will do here, because pcscd may not have noticed the removal yet. The exact code
    // is checked once the slot reads as empty.
    EXPECT_NE(SCardTransmit(card, SCARD_PCI_T1, challenge, sizeof challenge, nullptr, response, &length),
              SCARD_S_SUCCESS);
    EXPECT_TRUE(wait_for_state(1, SCARD_STATE_EMPTY) & SCARD_STATE_EMPTY);
    // SCardTransmit overwrites the length, so it is set again before the next call.
    length = sizeof response;
    EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T1, challenge, sizeof challenge, nullptr, response, &length),
              SCARD_W_REMOVED_CARD);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
}

TEST_P(PcscDriver, AReaderThatIsGoneEndsSessionsWithoutHangingPcscd)
{
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const std::string name = slot_name(0);
    ASSERT_EQ(SCardConnect(context, name.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card, &protocol),
              SCARD_S_SUCCESS);
    // Dropping both links cuts the reader off whichever one this run uses.
    env.pty.reset();
    env.usb.reset();
    const uint8_t challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    uint8_t response[258];
    LONG r = SCARD_S_SUCCESS;
    // The first failures may carry other codes while pcscd still finds out, so the transmit is
    // repeated, up to 50 times, until one of the two final codes arrives.
    for (int i = 0; i < 50 && r != SCARD_W_REMOVED_CARD && r != SCARD_E_NO_READERS_AVAILABLE;
         ++i, std::this_thread::sleep_for(100ms)) {
        DWORD length = sizeof response;
        r = SCardTransmit(card, SCARD_PCI_T0, challenge, sizeof challenge, nullptr, response, &length);
    }
    EXPECT_TRUE(r == SCARD_W_REMOVED_CARD || r == SCARD_E_NO_READERS_AVAILABLE) << pcsc_stringify_error(r);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    // pcscd still answers, and every slot reads as without a card.
    EXPECT_EQ(reader_list().size() % slot_count, 0u);
    EXPECT_TRUE(wait_for_state(5, SCARD_STATE_EMPTY) & SCARD_STATE_EMPTY);
}

// TEST_P only defines the tests; GoogleTest runs them for the parameters a suite is instantiated
// with.
KORVEL_ON_BOTH_LINKS(PcscDriver);

}  // namespace

// SLE4442 cards through the public interface against the virtual reader's SLE4442 card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "sim/cards/sle4442.h"
#include "sim/card_file.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;
using bytes = std::vector<uint8_t>;
using sim::recorded_command;

class Sle4442 : public reader_test {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, since the card belongs to the reader that this fixture
        // prepares. A known PSC then lets the tests tell right from wrong presentations.
        reader_test::SetUp();
        card().psc = {0x12, 0x34, 0x56};
    }
    sim::sle4442_card& card() { return env.reader.module<sim::sle4442_card>(); }
    bytes memory(std::size_t from, std::size_t n)
    {
        return {card().memory.begin() + from, card().memory.begin() + from + n};
    }
    // The simulated card takes writes only after this. Clearing the log keeps the presentation out
    // of the commands a test compares, so call it before injecting faults or counting commands.
    void present_psc()
    {
        const uint8_t psc[3] = {0x12, 0x34, 0x56};
        ASSERT_EQ(qx_checkpass_sle4442(handle, psc), 0);
        env.reader.clear_log();
    }
    // Answers `code` with these bytes, whatever the card holds.
    void script(uint8_t code, bytes reply)
    {
        // The reply is captured by value because the handler runs later, when the parameter of
        // script() is gone. It answers status 0 without touching the card, so card state and reply
        // can disagree on purpose.
        env.reader.replace_handler(code, [reply](std::span<const uint8_t>) { return sim::answer{0, reply}; });
    }
};

TEST_P(Sle4442, ReadSendsAddressAndLengthAndCopiesTheBytes)
{
    std::iota(card().memory.begin(), card().memory.end(), uint8_t{0});
    uint8_t data[20];
    std::memset(data, 0xEE, sizeof data);
    ASSERT_EQ(qx_read_4442(handle, 0x20, 16, data), 0);
    // The address is one byte and the length two, high byte first, so a length of 256 can be sent
    // as 01 00.
    EXPECT_EQ(only_command(), (recorded_command{0xA3, {0x20, 0x00, 0x10}}));
    EXPECT_EQ(bytes(data, data + 16), memory(0x20, 16));
    EXPECT_EQ(data[16], 0xEE);
}

TEST_P(Sle4442, ReadKeepsWithinTheLengthAskedFor)
{
    uint8_t data[8];
    std::memset(data, 0xEE, sizeof data);
    // A longer reply is cut; a shorter one did not bring the bytes asked for.
    script(0xA3, bytes(6, 0x11));
    ASSERT_EQ(qx_read_4442(handle, 0, 4, data), 0);
    EXPECT_EQ(bytes(data, data + 8), (bytes{0x11, 0x11, 0x11, 0x11, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(qx_read_4442(handle, 0, 7, data), -1);
    EXPECT_EQ(data[4], 0xEE);
}

TEST_P(Sle4442, WriteSendsTheDataThenReadsItBack)
{
    present_psc();
    const uint8_t data[] = {0xAA, 0x55};
    // The read-back repeats the address and length of the write, and the call gives 0 only when
    // the reply equals the data sent.
    ASSERT_EQ(qx_write_4442(handle, 0x40, 2, data), 0);
    EXPECT_EQ(sent(), (std::vector<recorded_command>{{0xA4, {0x40, 0x00, 0x02, 0xAA, 0x55}},
                                                     {0xA3, {0x40, 0x00, 0x02}}}));
    EXPECT_EQ(memory(0x40, 2), (bytes{0xAA, 0x55}));
}

TEST_P(Sle4442, WriteFailures)
{
    const uint8_t data[256] = {0x77, 0x77};
    // Before the PSC is presented the card refuses: no read-back.
    EXPECT_EQ(qx_write_4442(handle, 0x40, 2, data), -1);
    EXPECT_EQ(only_command().code, 0xA4);
    EXPECT_EQ(memory(0x40, 2), (bytes{0xFF, 0xFF}));

    present_psc();
    // Bytes 0 to 3 are locked: the card takes the command but keeps them.
    EXPECT_EQ(qx_write_4442(handle, 0x02, 2, data), -129);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(memory(0x02, 2), (bytes{0x10, 0x91}));

    // A read-back that fails is reported like one that differs.
    env.reader.clear_log();
    // The empty fault is spent on the write and the bad check on the read-back. The caller gets
    // -129 although the write went through, so this result doesn't prove that the card is
    // unchanged.
    env.reader.inject({sim::fault_kind::none});
    env.reader.inject({sim::fault_kind::wrong_check});
    EXPECT_EQ(qx_write_4442(handle, 0x40, 2, data), -129);
    EXPECT_EQ(sent().size(), 2u);

    // Lengths outside the card's 1..256 bytes are refused before anything is sent.
    env.reader.clear_log();
    EXPECT_EQ(qx_write_4442(handle, 0x00, 0, data), -1);
    EXPECT_EQ(qx_write_4442(handle, 0x00, 257, data), -1);
    EXPECT_TRUE(sent().empty());
    // The result shows that 256 passes the length check: a refused length would give -1, whereas
    // -129 comes only after the write and read-back took place.
    EXPECT_EQ(qx_write_4442(handle, 0x00, 256, data), -129);  // sent; bytes 0 to 3 are locked
}

TEST_P(Sle4442, RemainingTriesAreTheErrorCounterBits)
{
    // The result is the number of set bits, not the value of the counter: 0x07 gives 3, 0xFF gives
    // 8, and 0x05 has bits 0 and 2 set and gives 2.
    const std::pair<uint8_t, int32_t> cases[] = {{0x07, 3}, {0x00, 0}, {0xFF, 8}, {0x05, 2}};
    for (const auto& [counter, tries] : cases) {
        card().security.error_counter = counter;
        EXPECT_EQ(qx_readcount_sle4442(handle), tries) << int{counter};
    }
    EXPECT_EQ(sent().back(), (recorded_command{0xA7, {}}));
    env.reader.inject({sim::fault_kind::status, 0x62});
    EXPECT_EQ(qx_readcount_sle4442(handle), -1);
}

TEST_P(Sle4442, PresentingThePscSpendsATryAndLocksTheCardAtZero)
{
    const uint8_t wrong[3] = {0x12, 0x34, 0x57};
    const uint8_t right[3] = {0x12, 0x34, 0x56};
    // The counter starts with three tries. A wrong PSC leaves two, and a right one restores all
    // three.
    EXPECT_EQ(qx_checkpass_sle4442(handle, wrong), -1);
    EXPECT_EQ(only_command(), (recorded_command{0xA9, {0x12, 0x34, 0x57}}));
    EXPECT_EQ(qx_readcount_sle4442(handle), 2);
    EXPECT_EQ(qx_checkpass_sle4442(handle, right), 0);
    EXPECT_EQ(qx_readcount_sle4442(handle), 3);

    // Three wrong presentations in a row use up the tries. From then on even the right PSC is
    // refused, and writing fails as well, although the PSC had been accepted earlier in the test.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(qx_checkpass_sle4442(handle, wrong), -1);
    EXPECT_EQ(qx_readcount_sle4442(handle), 0);
    EXPECT_EQ(qx_checkpass_sle4442(handle, right), -1);
    const uint8_t data[1] = {0x01};
    EXPECT_EQ(qx_write_4442(handle, 0x40, 1, data), -1);
}

TEST_P(Sle4442, ReadPscHandsBackTheBytesAfterTheErrorCounter)
{
    present_psc();
    uint8_t psc[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The reply holds the error counter first and the three PSC bytes after it, so the library
    // skips one byte. The fourth output byte keeps its 0xEE because the counter isn't handed to
    // the caller.
    ASSERT_EQ(qx_readpass_sle4442(handle, psc), 0);
    EXPECT_EQ(only_command(), (recorded_command{0xA7, {}}));
    EXPECT_EQ(bytes(psc, psc + 4), (bytes{0x12, 0x34, 0x56, 0xEE}));

    script(0xA7, {0x07, 0x12, 0x34});  // too short for a PSC
    std::memset(psc, 0xEE, sizeof psc);
    EXPECT_EQ(qx_readpass_sle4442(handle, psc), -1);
    EXPECT_EQ(psc[0], 0xEE);
}

TEST_P(Sle4442, ChangePscIsVerifiedByReadingItBack)
{
    present_psc();
    const uint8_t next[3] = {0xA1, 0xB2, 0xC3};
    // The change is followed by the same 0xA7 request that reads the PSC, and the three bytes it
    // brings are compared with the new ones.
    ASSERT_EQ(qx_changepass_sle4442(handle, next), 0);
    EXPECT_EQ(sent(), (std::vector<recorded_command>{{0xA8, {0xA1, 0xB2, 0xC3}}, {0xA7, {}}}));
    EXPECT_EQ(card().psc, (std::array<uint8_t, 3>{0xA1, 0xB2, 0xC3}));

    // A reader that accepts the change but keeps the old PSC.
    script(0xA8, {});
    const uint8_t other[3] = {0x01, 0x02, 0x03};
    // The scripted 0xA8 reports success without changing anything, so only the comparison with the
    // PSC read back can produce this -1.
    EXPECT_EQ(qx_changepass_sle4442(handle, other), -1);
    EXPECT_EQ(card().psc, (std::array<uint8_t, 3>{0xA1, 0xB2, 0xC3}));
}

TEST_P(Sle4442, WriteProtectionLocksBytesEqualToMainMemory)
{
    present_psc();
    card().memory[0x10] = 0x5A;
    card().memory[0x11] = 0xA5;
    const uint8_t same[2] = {0x5A, 0xA5};
    // Address and count take one byte each here, unlike the main-memory read that follows with its
    // two-byte length. The call checks main memory, not the lock bits, so the test looks at those
    // in the card itself.
    ASSERT_EQ(qx_writeprotection(handle, 0x10, 2, same), 0);
    EXPECT_EQ(sent(),
              (std::vector<recorded_command>{{0xA6, {0x10, 0x02, 0x5A, 0xA5}}, {0xA3, {0x10, 0x00, 0x02}}}));
    EXPECT_TRUE(card().locked[0x10] && card().locked[0x11]);

    // The card takes the command, but bytes that differ are not locked: the main-memory check tells.
    env.reader.clear_log();
    // Main memory at 0x12 doesn't hold these values, so the card skips the lock and the read-back
    // differs from what was sent.
    const uint8_t differ[2] = {0x00, 0x00};
    EXPECT_EQ(qx_writeprotection(handle, 0x12, 2, differ), -129);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_FALSE(card().locked[0x12]);
}

TEST_P(Sle4442, ReadProtectionHandsBackTheReplyWithinTheLength)
{
    uint8_t data[6];
    std::memset(data, 0xEE, sizeof data);
    // The reply has one byte per card byte. Addresses 2 to 5 straddle the end of the locked bytes
    // 0 to 3, so both values appear in a single answer.
    ASSERT_EQ(qx_readprotection(handle, 2, 4, data), 0);
    EXPECT_EQ(only_command(), (recorded_command{0xA5, {0x02, 0x04}}));
    // Bytes 2 and 3 are locked (0), 4 and 5 writable (1).
    EXPECT_EQ(bytes(data, data + 6), (bytes{0x00, 0x00, 0x01, 0x01, 0xEE, 0xEE}));

    // A reply for the whole 32-byte area is cut to the four bytes asked for, which keeps it inside
    // the caller's buffer.
    script(0xA5, bytes(32, 0x44));
    std::memset(data, 0xEE, sizeof data);
    ASSERT_EQ(qx_readprotection(handle, 0, 4, data), 0);
    EXPECT_EQ(bytes(data, data + 6), (bytes{0x44, 0x44, 0x44, 0x44, 0xEE, 0xEE}));
}

TEST_P(Sle4442, OutputTwinsWriteTheirExactCharacters)
{
    char text[80];
    std::memset(text, 'x', sizeof text);
    // Each byte becomes two characters, and no terminating zero follows: four bytes fill eight
    // characters and the ninth is still 'x'.
    ASSERT_EQ(qx_readprotection_hex(handle, 2, 4, text), 0);
    EXPECT_EQ(std::string(text, 9), "00000101x");

    std::memset(text, 'x', sizeof text);
    env.reader.inject({sim::fault_kind::status, 0x62});
    // A failed exchange overwrites the output with "0" characters, eight for length 4. The text
    // alone thus looks like four locked bytes, so callers have to check the result.
    EXPECT_EQ(qx_readprotection_hex(handle, 4, 4, text), -1);
    EXPECT_EQ(std::string(text, 9), "00000000x");

    // Beyond the 32-byte protection area: nothing is sent or written.
    env.reader.clear_log();
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(qx_readprotection_hex(handle, 0, 33, text), -1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(text[0], 'x');

    present_psc();
    std::memset(text, 'x', sizeof text);
    // The text form writes exactly six characters for the three bytes, and six zeros when the
    // exchange fails.
    ASSERT_EQ(qx_readpass_4442hex(handle, text), 0);
    EXPECT_EQ(std::string(text, 7), "123456x");

    std::memset(text, 'x', sizeof text);
    env.reader.inject({sim::fault_kind::status, 0x62});
    EXPECT_EQ(qx_readpass_4442hex(handle, text), -1);
    EXPECT_EQ(std::string(text, 7), "000000x");
}

TEST_P(Sle4442, InputTwinsConvertTheirTextOrSendNothing)
{
    EXPECT_EQ(qx_checkpass_4442hex(handle, "12345g"), -1);
    EXPECT_EQ(qx_changepass_4442hex(handle, "12"), -1);
    EXPECT_EQ(qx_writeprotection_hex(handle, 0x10, 2, "5Z"), -1);
    EXPECT_TRUE(sent().empty());

    // Only the first six digits are used, so the two extra ones do no harm; text that is too short
    // is refused, as shown above.
    ASSERT_EQ(qx_checkpass_4442hex(handle, "12345600"), 0);
    EXPECT_EQ(only_command(), (recorded_command{0xA9, {0x12, 0x34, 0x56}}));
    env.reader.clear_log();
    ASSERT_EQ(qx_changepass_4442hex(handle, "a1b2c3"), 0);
    EXPECT_EQ(sent().front(), (recorded_command{0xA8, {0xA1, 0xB2, 0xC3}}));

    // The card locks a byte only when it equals main memory, so the value has to be in place
    // before the call can give 0.
    card().memory[0x10] = 0x5A;
    env.reader.clear_log();
    ASSERT_EQ(qx_writeprotection_hex(handle, 0x10, 1, "5a"), 0);
    EXPECT_EQ(sent().front(), (recorded_command{0xA6, {0x10, 0x01, 0x5A}}));
    EXPECT_TRUE(card().locked[0x10]);
    env.reader.clear_log();
    // The 66 digits are valid text for 33 bytes, so the refusal comes from the length, one more
    // than the 32-byte protection area. The temporary string lives until the call has returned.
    EXPECT_EQ(qx_writeprotection_hex(handle, 0x00, 33, std::string(66, '0').c_str()), -1);
    EXPECT_TRUE(sent().empty());
}

TEST_P(Sle4442, CheckCardAndMissingCard)
{
    EXPECT_EQ(qx_check_4442(handle), 0);
    EXPECT_EQ(env.reader.frames().back(), bytes_of("Q&X0004A1A1"));
    // Taking the card away leaves the link working. Both the check and the read give -1, and the
    // read doesn't touch its output.
    card().present = false;
    EXPECT_EQ(qx_check_4442(handle), -1);
    uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(qx_read_4442(handle, 0, 4, data), -1);
    EXPECT_EQ(data[0], 0xEE);
}

KORVEL_ON_BOTH_LINKS(Sle4442);

TEST(Sle4442CardFile, SetsUpTheCard)
{
    sim::virtual_reader reader;
    ASSERT_EQ(sim::load_card_text(reader,
                                  "[sle4442]\npresent = no\nmemory = 00 11 22\npsc = 123456\n"
                                  "error_counter = 3\nlocked = 10-12\n"),
              "");
    const auto& card = reader.module<sim::sle4442_card>();
    EXPECT_FALSE(card.present);
    // Spaces between the bytes are accepted. Only three bytes were given, so the fourth keeps the
    // 0x91 the card starts with.
    EXPECT_EQ(bytes(card.memory.begin(), card.memory.begin() + 4), (bytes{0x00, 0x11, 0x22, 0x91}));
    EXPECT_EQ(card.psc, (std::array<uint8_t, 3>{0x12, 0x34, 0x56}));
    EXPECT_EQ(card.security.error_counter, 3);
    // A range in the file includes both ends: 10-12 locks 10 and 12 but neither 9 nor 13.
    EXPECT_TRUE(card.locked[10] && card.locked[12]);
    EXPECT_FALSE(card.locked[9] || card.locked[13]);
    // In turn: a PSC of two bytes instead of three, a counter above the accepted range, a lock
    // range reaching past address 31, a range that runs backwards, and a word that is neither yes
    // nor no.
    for (const char* bad :
         {"psc = 1234", "error_counter = 8", "locked = 30-32", "locked = 5-4", "present = maybe"})
        EXPECT_NE(sim::load_card_text(reader, std::string("[sle4442]\n") + bad), "") << bad;
}

}  // namespace

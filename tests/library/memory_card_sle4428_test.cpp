// SLE4428 cards through the public interface against the virtual reader's SLE4428 card.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "sim/cards/sle4428.h"
#include "sim/card_file.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;
using bytes = std::vector<uint8_t>;
using sim::recorded_command;

// The 9-byte range block: start and count high first, then the protection flag.
bytes block(uint32_t start, uint32_t count, uint8_t flag, const bytes& data = {})
{
    // Each shift brings one byte of the number to the bottom and the cast drops the rest. A start
    // of 1000 (0x3E8) goes out as 00 00 03 E8 and a count of 10 as 00 00 00 0A.
    bytes b{uint8_t(start >> 24), uint8_t(start >> 16), uint8_t(start >> 8),
            uint8_t(start),       uint8_t(count >> 24), uint8_t(count >> 16),
            uint8_t(count >> 8),  uint8_t(count),       flag};
    // A write carries its bytes right behind the block, so n bytes make n + 9 parameter bytes; a
    // read passes no data and stays at nine.
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Counts up from 1 and wraps as a uint8_t, so element i is (i + 1) mod 256: element 254 is 0xFF,
// element 255 is 0x00. Neighbouring bytes differ, which makes a shifted or dropped chunk show up
// in a comparison.
bytes pattern(std::size_t n)
{
    bytes b(n);
    std::iota(b.begin(), b.end(), uint8_t{1});
    return b;
}

class Sle4428 : public reader_test {
protected:
    // Hands out the simulator's own card by reference, so a test can set memory, locks and
    // counters directly and see what the library's commands left there.
    sim::sle4428_card& card() { return env.reader.module<sim::sle4428_card>(); }
    // Copies the bytes out, so the result doesn't follow later writes. There is no bounds check:
    // from + n must stay within the card's memory.
    bytes memory(std::size_t from, std::size_t n)
    {
        return {card().memory.begin() + from, card().memory.begin() + from + n};
    }
    // Presents the PSC the simulated card starts with, since it refuses writes until then. The log
    // is cleared afterwards, so the command counts in a test start at its own first call. The
    // presentation must come before faults are injected, or it would use up the first of them.
    void present_psc()
    {
        const uint8_t psc[2] = {0xFF, 0xFF};
        ASSERT_EQ(qx_checkpass_sle4428(handle, psc), 0);
        env.reader.clear_log();
    }
};

TEST_P(Sle4428, RangesAreCheckedBeforeAnythingIsSent)
{
    using range_call = std::function<int32_t(int16_t, int16_t)>;
    // The buffers fit the largest range of 1024 bytes: data plus protection bytes take 2 x 1024 =
    // 2048, and their hex form takes 4 x 1024 = 4096 characters.
    uint8_t out[2048];
    const bytes data(1024, 0x00);
    const std::string hex(2048, '0');
    char text[4100];
    const struct {
        const char* name;
        range_call call;
    } functions[] = {
        {"read", [&](int16_t a, int16_t n) { return qx_read_4428(handle, a, n, out); }},
        {"write", [&](int16_t a, int16_t n) { return qx_write_4428(handle, a, n, data.data()); }},
        {"writewithprotection",
         [&](int16_t a, int16_t n) { return qx_writewithprotection(handle, a, n, data.data()); }},
        {"readwithprotection",
         [&](int16_t a, int16_t n) { return qx_readwithprotection(handle, a, n, out); }},
        {"writewithprotection_hex",
         [&](int16_t a, int16_t n) { return qx_writewithprotection_hex(handle, a, n, hex.c_str()); }},
        {"readwithprotection_hex",
         [&](int16_t a, int16_t n) { return qx_readwithprotection_hex(handle, a, n, text); }},
    };
    // The address is judged before the length: 1024 with length 0 gives -144, while address 0 with
    // length 0 gives -143. A range that starts on the card but runs past its end counts as a bad
    // length, as 1000 + 25 = 1025 does.
    const struct {
        int16_t address, length;
        int32_t result;
    } refused[] = {{1024, 1, -144}, {-1, 1, -144},    {1024, 0, -144}, {0, 0, -143},
                   {0, -5, -143},   {1000, 25, -143}, {0, 1025, -143}};
    for (const auto& f : functions) {
        for (const auto& c : refused) {
            EXPECT_EQ(f.call(c.address, c.length), c.result) << f.name << " " << c.address << "+" << c.length;
        }
        // The log isn't cleared between functions, so one command sent by any refused call would
        // fail this check for every function after it too.
        EXPECT_TRUE(sent().empty()) << f.name;
    }
    // These are the largest ranges that still fit, 1023 + 1 and 1000 + 24, both ending exactly at
    // 1024. They show that the limit itself is allowed.
    EXPECT_EQ(qx_read_4428(handle, 1023, 1, out), 0);
    EXPECT_EQ(qx_read_4428(handle, 1000, 24, out), 0);
    EXPECT_EQ(sent(), (std::vector<recorded_command>{{0x93, block(1023, 1, 0)}, {0x93, block(1000, 24, 0)}}));
}

TEST_P(Sle4428, ReadSendsTheRangeBlockAndCopiesTheBytes)
{
    std::iota(card().memory.begin(), card().memory.end(), uint8_t{0});
    // One byte more than is read: the last one keeps its 0xEE only if the copy stops after 16
    // bytes.
    uint8_t data[17];
    std::memset(data, 0xEE, sizeof data);
    ASSERT_EQ(qx_read_4428(handle, 0x0123, 16, data), 0);
    EXPECT_EQ(only_command(),
              (recorded_command{0x93, {0x00, 0x00, 0x01, 0x23, 0x00, 0x00, 0x00, 0x10, 0x00}}));
    EXPECT_EQ(bytes(data, data + 16), memory(0x0123, 16));
    EXPECT_EQ(data[16], 0xEE);
}

TEST_P(Sle4428, WriteGoesInChunksOf1000ThenReadsTheRangeBack)
{
    present_psc();
    const bytes data = pattern(1010);
    // 1010 bytes split into 1000 at address 0 and 10 at address 1000. The read-back isn't split:
    // one command covers the whole range, and its reply is compared with the data before the call
    // gives 0.
    ASSERT_EQ(qx_write_4428(handle, 0, 1010, data.data()), 0);
    const auto commands = sent();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0],
              (recorded_command{0x94, block(0, 1000, 0, bytes(data.begin(), data.begin() + 1000))}));
    EXPECT_EQ(commands[0].data.size(), 1009u);
    EXPECT_EQ(commands[1],
              (recorded_command{0x94, block(1000, 10, 0, bytes(data.begin() + 1000, data.end()))}));
    EXPECT_EQ(commands[1].data.size(), 19u);
    EXPECT_EQ(commands[2], (recorded_command{0x93, block(0, 1010, 0)}));
    EXPECT_EQ(memory(0, 1010), data);
}

TEST_P(Sle4428, WriteWithProtectionGoesInChunksOf200AndLocksTheBytes)
{
    present_psc();
    const bytes data = pattern(450);
    // 450 bytes from address 10 make chunks at 10, 210 and 410 with 200, 200 and 50 bytes. Flag 1
    // in the write block asks for the lock, but the read-back uses flag 0 because only the data is
    // compared.
    ASSERT_EQ(qx_writewithprotection(handle, 10, 450, data.data()), 0);
    const auto commands = sent();
    ASSERT_EQ(commands.size(), 4u);
    const uint32_t starts[] = {10, 210, 410}, counts[] = {200, 200, 50};
    for (int i = 0; i < 3; ++i) {
        // The starts are card addresses while the data begins at index 0, so the first address is
        // taken off: the chunk at 210 comes from data index 200.
        const auto from = data.begin() + (starts[i] - 10);
        EXPECT_EQ(commands[i],
                  (recorded_command{0x94, block(starts[i], counts[i], 1, bytes(from, from + counts[i]))}));
    }
    EXPECT_EQ(commands[3], (recorded_command{0x93, block(10, 450, 0)}));
    EXPECT_EQ(memory(10, 450), data);
    // The range covers addresses 10 to 459. Both ends must be locked and the neighbours 9 and 460
    // left writable, which catches a range that is off by one.
    EXPECT_TRUE(card().locked[10] && card().locked[459]);
    EXPECT_FALSE(card().locked[9] || card().locked[460]);
}

TEST_P(Sle4428, WriteThatTheCardDoesNotKeepGivesMinusOne)
{
    const bytes data = pattern(4);
    // Without the PSC the card refuses the write: no read-back.
    EXPECT_EQ(qx_write_4428(handle, 100, 4, data.data()), -1);
    EXPECT_EQ(only_command().code, 0x94);

    // A locked byte keeps its value, which the read-back shows.
    present_psc();
    card().locked[102] = true;
    EXPECT_EQ(qx_write_4428(handle, 100, 4, data.data()), -1);
    // Two commands, the write and the read-back: the card accepted the write, so the -1 can only
    // come from the comparison. Byte 102 should have become 0x03 but still reads 0xFF.
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(memory(100, 4), (bytes{0x01, 0x02, 0xFF, 0x04}));
}

TEST_P(Sle4428, ChunkedWriteStopsAtTheFirstFailedChunk)
{
    present_psc();
    const bytes data = pattern(450);
    // Injected faults are used up one per exchange, in order. The empty one lets the first chunk
    // through so that the status error meets the second; neither the third chunk nor the read-back
    // follows.
    env.reader.inject({sim::fault_kind::none});
    env.reader.inject({sim::fault_kind::status, 0x64});
    EXPECT_EQ(qx_writewithprotection(handle, 0, 450, data.data()), -1);
    EXPECT_EQ(sent().size(), 2u);
    // The first chunk stays written.
    EXPECT_EQ(memory(0, 200), bytes(data.begin(), data.begin() + 200));
}

TEST_P(Sle4428, ReadWithProtectionGivesTheDataThenTheProtectionBytes)
{
    card().memory[20] = 0xAB;
    card().memory[21] = 0xCD;
    card().locked[21] = true;
    uint8_t out[5];
    std::memset(out, 0xEE, sizeof out);
    // One call makes two reads of the same range, flag 0 for the data and flag 1 for the
    // protection. The output takes 2 x 2 = 4 bytes, and a locked byte shows as 0x00, a writable
    // one as 0x01.
    ASSERT_EQ(qx_readwithprotection(handle, 20, 2, out), 0);
    EXPECT_EQ(sent(), (std::vector<recorded_command>{{0x93, block(20, 2, 0)}, {0x93, block(20, 2, 1)}}));
    EXPECT_EQ(bytes(out, out + 5), (bytes{0xAB, 0xCD, 0x01, 0x00, 0xEE}));
}

TEST_P(Sle4428, ReadWithProtectionFailuresLeaveTheOutputAlone)
{
    uint8_t out[4];
    std::memset(out, 0xEE, sizeof out);
    // The data read succeeds and the protection read fails, so data already fetched must not reach
    // the caller's buffer.
    env.reader.inject({sim::fault_kind::none});
    env.reader.inject({sim::fault_kind::status, 0x64});
    EXPECT_EQ(qx_readwithprotection(handle, 0, 2, out), -1);
    EXPECT_EQ(bytes(out, out + 4), bytes(4, 0xEE));

    // A protection reply shorter than the range is not taken.
    env.reader.replace_handler(0x93, [](std::span<const uint8_t> d) {
        // d[8] is the flag, the last byte of the range block. The data read gets its full two
        // bytes and the protection read only one, so the second reply alone causes the failure.
        return sim::answer{0, d[8] == 1 ? bytes{0x01} : bytes{0x11, 0x22}};
    });
    EXPECT_EQ(qx_readwithprotection(handle, 0, 2, out), -1);
    EXPECT_EQ(bytes(out, out + 4), bytes(4, 0xEE));
}

TEST_P(Sle4428, ReadWithProtectionHexWritesFourCharactersPerByte)
{
    card().memory[0] = 0x5A;
    card().locked[2] = true;
    char text[16];
    std::memset(text, 'x', sizeof text);
    // Three bytes give six characters of data and six of protection: 5A FF FF, then 01 01 00 with
    // byte 2 locked. No terminating zero is written, so the thirteenth character stays 'x' and
    // callers must know the length.
    ASSERT_EQ(qx_readwithprotection_hex(handle, 0, 3, text), 0);
    EXPECT_EQ(std::string(text, 13), "5AFFFF010100x");

    std::memset(text, 'x', sizeof text);
    env.reader.inject({sim::fault_kind::status, 0x64});
    EXPECT_EQ(qx_readwithprotection_hex(handle, 0, 3, text), -1);
    EXPECT_EQ(std::string(text, 13), "000000000000x");

    // A length the card can have is written as "0" characters even when the address is refused.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(qx_readwithprotection_hex(handle, 1024, 2, text), -144);
    EXPECT_EQ(std::string(text, 9), "00000000x");
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(qx_readwithprotection_hex(handle, 0, 0, text), -143);
    EXPECT_EQ(text[0], 'x');
}

TEST_P(Sle4428, PscPresentationChangeAndTries)
{
    const uint8_t wrong[2] = {0x12, 0x34};
    EXPECT_EQ(qx_checkpass_sle4428(handle, wrong), -1);
    EXPECT_EQ(only_command(), (recorded_command{0x97, {0x12, 0x34}}));
    // The card starts with eight tries. The wrong PSC took one, and the right one presented next
    // brings the count back to eight.
    EXPECT_EQ(qx_readcount_sle4428(handle), 7);
    EXPECT_EQ(sent().back(), (recorded_command{0x95, {}}));

    present_psc();
    EXPECT_EQ(qx_readcount_sle4428(handle), 8);
    env.reader.clear_log();
    const uint8_t next[2] = {0x12, 0x34};
    ASSERT_EQ(qx_changepass_sle4428(handle, next), 0);
    // The PSC sits in the last two bytes of memory, 1022 and 1023, so the change is confirmed by
    // an ordinary read of that range.
    EXPECT_EQ(sent(), (std::vector<recorded_command>{{0x96, {0x12, 0x34}}, {0x93, block(1022, 2, 0)}}));
    EXPECT_EQ(memory(1022, 2), (bytes{0x12, 0x34}));

    // The PSC bytes are locked: the card keeps the old PSC and the read-back tells.
    card().locked[1023] = true;
    const uint8_t other[2] = {0x56, 0x78};
    // Only the second byte is locked, so the card ends up with a mix: 0x56 from the new PSC and
    // 0x34 from the old one. A failed change can therefore leave a PSC that is neither of the two.
    EXPECT_EQ(qx_changepass_sle4428(handle, other), -1);
    EXPECT_EQ(memory(1022, 2), (bytes{0x56, 0x34}));

    card().security.error_counter = 0;
    // Zero is a real answer here, meaning no tries left; a failed exchange gives -1 instead, as
    // the injected status shows below.
    EXPECT_EQ(qx_readcount_sle4428(handle), 0);
    EXPECT_EQ(qx_checkpass_sle4428(handle, other), -1);
    env.reader.inject({sim::fault_kind::status, 0x62});
    EXPECT_EQ(qx_readcount_sle4428(handle), -1);
}

TEST_P(Sle4428, InputTwinsConvertTheirTextOrSendNothing)
{
    // Three ways to be refused: a character that isn't a hex digit, too few digits, and a bad
    // digit in the middle of the data. Each must be found before the command is built.
    EXPECT_EQ(qx_checkpass_4428hex(handle, "FFG0"), -1);
    EXPECT_EQ(qx_changepass_4428hex(handle, "1"), -1);
    EXPECT_EQ(qx_writewithprotection_hex(handle, 0, 2, "00zz"), -1);
    // A range the check refuses gives its result before the text is looked at.
    EXPECT_EQ(qx_writewithprotection_hex(handle, 0, 0, nullptr), -143);
    EXPECT_EQ(qx_writewithprotection_hex(handle, -3, 2, nullptr), -144);
    EXPECT_TRUE(sent().empty());

    // Lower-case digits convert like upper-case ones. This presentation also opens the card for
    // the change and the write further down, which would be refused without it.
    ASSERT_EQ(qx_checkpass_4428hex(handle, "ffff"), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x97, {0xFF, 0xFF}}));
    env.reader.clear_log();
    ASSERT_EQ(qx_changepass_4428hex(handle, "9a0b"), 0);
    EXPECT_EQ(sent().front(), (recorded_command{0x96, {0x9A, 0x0B}}));
    env.reader.clear_log();
    ASSERT_EQ(qx_writewithprotection_hex(handle, 5, 2, "c0de"), 0);
    EXPECT_EQ(sent().front(), (recorded_command{0x94, block(5, 2, 1, {0xC0, 0xDE})}));
    EXPECT_TRUE(card().locked[5] && card().locked[6]);
}

TEST_P(Sle4428, CheckCard)
{
    EXPECT_EQ(qx_check_4428(handle), 0);
    EXPECT_EQ(env.reader.frames().back(), bytes_of("Q&X00049191"));
    card().present = false;
    EXPECT_EQ(qx_check_4428(handle), -1);
}

KORVEL_ON_BOTH_LINKS(Sle4428);

// Works on the simulator alone, without a port or handle. The loader returns an empty string on
// success and a non-empty one when it refuses the text.
TEST(Sle4428CardFile, SetsUpTheCard)
{
    sim::virtual_reader reader;
    ASSERT_EQ(sim::load_card_text(
                  reader, "[sle4428]\nmemory = 0011\npsc = 1234\nerror_counter = 0x7F\nlocked = 1023\n"),
              "");
    auto& card = reader.module<sim::sle4428_card>();
    // Two bytes were given, so the third still has the card's initial 0xFF: the file overlays
    // memory from address 0 and leaves the rest.
    EXPECT_EQ(bytes(card.memory.begin(), card.memory.begin() + 3), (bytes{0x00, 0x11, 0xFF}));
    EXPECT_EQ(bytes(card.psc().begin(), card.psc().end()), (bytes{0x12, 0x34}));
    EXPECT_EQ(card.security.error_counter, 0x7F);
    EXPECT_TRUE(card.locked[1023]);
    EXPECT_FALSE(card.locked[1022]);
    // In turn: one PSC byte where two are needed, a counter too big for a byte, an address one
    // past the last byte 1023, and a digit that isn't hex.
    for (const char* bad : {"psc = 12", "error_counter = 256", "locked = 1024", "memory = 0G"})
        EXPECT_NE(sim::load_card_text(reader, std::string("[sle4428]\n") + bad), "") << bad;
}

}  // namespace

// AT24Cxx cards through the public interface against the virtual reader's AT24Cxx card.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "sim/cards/at24.h"
#include "sim/card_file.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;
using bytes = std::vector<uint8_t>;
using sim::recorded_command;

// The 8-byte range block: start and count high first.
bytes block(uint32_t start, uint32_t count, const bytes& data = {})
{
    // The shifts put the highest byte first whatever the host's byte order: a start of 1100
    // (0x44C) becomes 00 00 04 4C.
    bytes b{uint8_t(start >> 24), uint8_t(start >> 16), uint8_t(start >> 8), uint8_t(start),
            uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)};
    // Reads send the block alone. Writes carry their data directly behind it, so a write of n
    // bytes has 8 + n parameter bytes.
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Counts up from 7 and wraps from 255 to 0, so the bytes repeat every 256. A chunk length of 1000
// is no multiple of 256, so a chunk put in a neighbour's place shows up as a difference.
bytes pattern(std::size_t n)
{
    bytes b(n);
    std::iota(b.begin(), b.end(), uint8_t{7});
    return b;
}

class At24 : public reader_test {
protected:
    sim::at24_card& card() { return env.reader.module<sim::at24_card>(); }
    // Copies straight from the simulated chip, without a command, so it doesn't add to the log.
    // The range must lie within the card's current size, as nothing checks it here.
    bytes memory(std::size_t from, std::size_t n)
    {
        return {card().memory.begin() + from, card().memory.begin() + from + n};
    }
};

TEST_P(At24, AllSixChecksSendTheSameCommandWithoutParameters)
{
    for (auto check :
         {qx_check_24c01, qx_check_24c02, qx_check_24c04, qx_check_24c08, qx_check_24c16, qx_check_24c64})
        EXPECT_EQ(check(handle), 0);
    // Whole frames are compared here, not just command codes, so a difference anywhere in the six
    // messages would show.
    const auto frames = env.reader.frames();
    EXPECT_EQ(frames, std::vector<bytes>(6, bytes_of("Q&X00048181")));
    card().present = false;
    EXPECT_EQ(qx_check_24c02(handle), -1);
}

TEST_P(At24, Write24SendsTheBlockAndTheDataThenReadsBack)
{
    const uint8_t data[] = {0xAB};
    // One call gives two commands: the write, then a read of the same range whose result is
    // compared with the data.
    ASSERT_EQ(qx_write24(handle, 16, 1, data), 0);
    EXPECT_EQ(sent(), (std::vector<recorded_command>{{0x84, {0, 0, 0, 0x10, 0, 0, 0, 0x01, 0xAB}},
                                                     {0x83, block(16, 1)}}));
    EXPECT_EQ(card().memory[16], 0xAB);
}

TEST_P(At24, ReadsGoInChunksOf1000)
{
    const bytes content = pattern(8192);
    std::copy(content.begin(), content.end(), card().memory.begin());
    // Two bytes more than the read asks for, so that a write past the end hits a marker and not
    // foreign memory.
    bytes data(2502, 0xEE);
    ASSERT_EQ(qx_read24(handle, 100, 2500, data.data()), 0);
    EXPECT_EQ(sent(), (std::vector<recorded_command>{
                          {0x83, block(100, 1000)}, {0x83, block(1100, 1000)}, {0x83, block(2100, 500)}}));
    EXPECT_EQ(bytes(data.begin(), data.begin() + 2500), memory(100, 2500));
    EXPECT_EQ(data[2500], 0xEE);

    // 7000 + 1192 = 8192, so this read ends exactly at the last byte of the card, in chunks of
    // 1000 and 192.
    env.reader.clear_log();
    ASSERT_EQ(qx_read64(handle, 7000, 1192, data.data()), 0);
    EXPECT_EQ(sent(), (std::vector<recorded_command>{{0x85, block(7000, 1000)}, {0x85, block(8000, 192)}}));
    EXPECT_EQ(bytes(data.begin(), data.begin() + 1192), memory(7000, 1192));
}

TEST_P(At24, ChunkedReadThatFailsKeepsTheChunksAlreadyRead)
{
    const bytes content = pattern(8192);
    std::copy(content.begin(), content.end(), card().memory.begin());
    bytes data(2500, 0xEE);
    // Injected faults are taken one per exchange in order. The first entry lets chunk one pass, so
    // that the error status hits chunk two.
    env.reader.inject({sim::fault_kind::none});
    env.reader.inject({sim::fault_kind::status, 0x64});
    EXPECT_EQ(qx_read64(handle, 0, 2500, data.data()), -1);
    // The third chunk is not requested once the second has failed.
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(bytes(data.begin(), data.begin() + 1000), memory(0, 1000));
    EXPECT_EQ(bytes(data.begin() + 1000, data.end()), bytes(1500, 0xEE));

    // A chunk reply shorter than the chunk is a failure too.
    env.reader.replace_handler(0x83, [](std::span<const uint8_t>) {
        return sim::answer{0, bytes(10, 0x11)};
    });
    // The first part filled 1000 bytes, so the markers must be set again before the next check.
    std::fill(data.begin(), data.end(), 0xEE);
    // 20 bytes are asked for and 10 arrive. The short reply is not copied even in part, so the
    // first byte keeps its marker.
    EXPECT_EQ(qx_read24(handle, 0, 20, data.data()), -1);
    EXPECT_EQ(data[0], 0xEE);
}

TEST_P(At24, Pair24ChecksOnlyTheLength)
{
    uint8_t data[4];
    const bytes big(2049, 0x00);
    EXPECT_EQ(qx_read24(handle, 0, 0, data), -143);
    EXPECT_EQ(qx_read24(handle, 0, -1, data), -143);
    EXPECT_EQ(qx_write24(handle, 0, 0, data), -143);
    // The read-back holds 2048 bytes, so a longer write is refused too.
    EXPECT_EQ(qx_write24(handle, 0, 2049, big.data()), -143);
    // The null text shows that the length is checked before the text is looked at.
    EXPECT_EQ(qx_write24_hex(handle, 0, 0, nullptr), -143);
    EXPECT_EQ(qx_write24_hex(handle, 0, 2049, nullptr), -143);
    EXPECT_TRUE(sent().empty());

    // Any address is sent, a negative one widened with its sign; the card refuses it.
    EXPECT_EQ(qx_read24(handle, -2, 1, data), -1);
    EXPECT_EQ(only_command(), (recorded_command{0x83, block(0xFFFFFFFE, 1)}));
}

TEST_P(At24, Pair64ChecksHandleThenAddressThenLength)
{
    uint8_t data[1024];
    const bytes zeros(1024, 0x00);
    using call = std::function<int32_t(int32_t, int16_t, int16_t)>;
    const struct {
        const char* name;
        call f;
        bool text_twin;
    } functions[] = {
        {"read64", [&](int32_t h, int16_t a, int16_t n) { return qx_read64(h, a, n, data); }, false},
        {"write64", [&](int32_t h, int16_t a, int16_t n) { return qx_write64(h, a, n, zeros.data()); },
         false},
        {"write64_hex", [&](int32_t h, int16_t a, int16_t n) { return qx_write64_hex(h, a, n, nullptr); },
         true},
    };
    // The text twin refuses a length below 1 before anything else, then checks as its plain twin.
    const struct {
        // The first row breaks all three rules at once: the plain functions report the handle
        // (-39), the text twin the length (-143). With a good handle, 8192 is outside the address
        // range (-144), while 8000 + 193 = 8193 runs one byte past the end and counts as a length
        // error (-143).
        int32_t handle;
        int16_t address, length;
        int32_t result, text_twin_result;
    } refused[] = {{0, 9000, 0, -39, -143},     {-5, 0, 1, -39, -39},       {handle, 8192, 0, -144, -143},
                   {handle, -1, 1, -144, -144}, {handle, 0, 0, -143, -143}, {handle, 8000, 193, -143, -143},
                   {handle, 0, -2, -143, -143}, {0, 8192, 1, -39, -39}};
    for (const auto& f : functions) {
        for (const auto& c : refused)
            EXPECT_EQ(f.f(c.handle, c.address, c.length), f.text_twin ? c.text_twin_result : c.result)
                << f.name << " handle " << c.handle << " " << c.address << "+" << c.length;
        // The refusals come from the library itself; the reader sees none of these calls.
        EXPECT_TRUE(sent().empty()) << f.name;
    }
    // The largest accepted ranges: 8191 + 1 and 8000 + 192 both end at 8192.
    EXPECT_EQ(qx_read64(handle, 8191, 1, data), 0);
    EXPECT_EQ(qx_read64(handle, 8000, 192, data), 0);
    EXPECT_EQ(sent(), (std::vector<recorded_command>{{0x85, block(8191, 1)}, {0x85, block(8000, 192)}}));
}

TEST_P(At24, FullAt24c64WriteIsNineWritesAndNineReads)
{
    const bytes data = pattern(8192);
    ASSERT_EQ(qx_write64(handle, 0, 8192, data.data()), 0);
    const auto commands = sent();
    ASSERT_EQ(commands.size(), 18u);
    for (uint32_t i = 0; i < 9; ++i) {
        // Eight chunks of 1000 bytes leave 192 for the ninth, which starts at 8000.
        const uint32_t start = 1000 * i, count = i < 8 ? 1000 : 192;
        const bytes chunk(data.begin() + start, data.begin() + start + count);
        EXPECT_EQ(commands[i], (recorded_command{0x86, block(start, count, chunk)})) << i;
        // The read-back starts only after all nine writes, so the read of chunk i is command 9 + i
        // and not the one right after its write.
        EXPECT_EQ(commands[9 + i], (recorded_command{0x85, block(start, count)})) << i;
    }
    EXPECT_EQ(commands[0].data.size(), 1008u);
    EXPECT_EQ(commands[8].data.size(), 200u);
    EXPECT_EQ(card().memory, data);
}

TEST_P(At24, WritesTheChipDoesNotTakeGiveMinusOne)
{
    const bytes data = pattern(100);
    // Beyond an AT24C02's 256 bytes the reader refuses the command and nothing is written.
    card().set_size(256);
    // 200 + 100 = 300 goes beyond 256. The single logged command shows that a refused write is not
    // read back.
    EXPECT_EQ(qx_write24(handle, 200, 100, data.data()), -1);
    EXPECT_EQ(only_command().code, 0x84);
    // The 56 bytes that would still have fitted keep their 0xFF: the reader refuses the range as a
    // whole.
    EXPECT_EQ(memory(200, 56), bytes(56, 0xFF));

    // With write protect the chip takes the data and keeps its contents: the read-back tells.
    env.reader.clear_log();
    card().write_protect = true;
    EXPECT_EQ(qx_write24(handle, 0, 100, data.data()), -1);
    // Here the write itself reports success, so the read-back takes place. It finds 0xFF where the
    // pattern starts with 7.
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(memory(0, 100), bytes(100, 0xFF));
}

TEST_P(At24, ChunkedWriteThatFailsKeepsTheChunksAlreadyWritten)
{
    // An AT24C16 takes the first two chunks and refuses the third, which goes beyond its 2048 bytes.
    card().set_size(2048);
    const bytes data = pattern(2500);
    EXPECT_EQ(qx_write64(handle, 0, 2500, data.data()), -1);
    // Three writes and no read: the failed third chunk ends the call before the read-back.
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(memory(0, 2000), bytes(data.begin(), data.begin() + 2000));
    // The third chunk would start at 2000 and end at 2500. Its first 48 bytes lie inside the chip
    // but are not written either.
    EXPECT_EQ(memory(2000, 48), bytes(48, 0xFF));
}

TEST_P(At24, HexTwinsConvertTheirTextOrSendNothing)
{
    // The first text has the right number of characters but one that is no hex digit. The second
    // has digits for one byte where two are asked for.
    EXPECT_EQ(qx_write24_hex(handle, 0, 2, "12x4"), -1);
    EXPECT_EQ(qx_write64_hex(handle, 0, 2, "12"), -1);
    EXPECT_TRUE(sent().empty());

    // Lower-case digits are accepted here and upper-case ones below. Only the first command is
    // compared, because the read-back follows it.
    ASSERT_EQ(qx_write24_hex(handle, 3, 2, "beef"), 0);
    EXPECT_EQ(sent().front(), (recorded_command{0x84, block(3, 2, {0xBE, 0xEF})}));
    env.reader.clear_log();
    ASSERT_EQ(qx_write64_hex(handle, 8190, 2, "CAFE"), 0);
    EXPECT_EQ(sent().front(), (recorded_command{0x86, block(8190, 2, {0xCA, 0xFE})}));
    EXPECT_EQ(memory(3, 2), (bytes{0xBE, 0xEF}));
    EXPECT_EQ(memory(8190, 2), (bytes{0xCA, 0xFE}));
}

// Supplies the link parameters for the TEST_P cases above, which GoogleTest would otherwise not
// run.
KORVEL_ON_BOTH_LINKS(At24);

TEST(At24CardFile, SetsUpTheCard)
{
    sim::virtual_reader reader;
    ASSERT_EQ(sim::load_card_text(reader, "[at24]\nsize = 256\nmemory = 00112233\nwrite_protect = yes\n"),
              "");
    const auto& card = reader.module<sim::at24_card>();
    EXPECT_EQ(card.memory.size(), 256u);
    // The text gives four bytes. The fifth shows that the rest of the memory stays at 0xFF.
    EXPECT_EQ(bytes(card.memory.begin(), card.memory.begin() + 5), (bytes{0x00, 0x11, 0x22, 0x33, 0xFF}));
    EXPECT_TRUE(card.write_protect);
    // Two digits make one byte, so this is 129 bytes for a card of 128, one too many.
    const std::string too_long = "size = 128\nmemory = " + std::string(2 * 129, 'A');
    // The list is made of C strings, so too_long is passed by its c_str() and has to live as long
    // as the loop.
    for (const std::string bad : {"size = 100", "size = 16384", "write_protect = 1", too_long.c_str()})
        EXPECT_NE(sim::load_card_text(reader, "[at24]\n" + bad), "") << bad;
}

}  // namespace

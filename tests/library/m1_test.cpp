// M1 contactless cards through the public interface against the virtual reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/cards/m1_card.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;
using bytes = std::vector<uint8_t>;
using sim::recorded_command;

constexpr uint8_t key_a = 0x00;
constexpr uint8_t key_b = 0x04;
constexpr uint8_t all_cards = 1;
const uint8_t transport_key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class M1 : public reader_test {
protected:
    sim::m1_card& card() { return env.reader.module<sim::m1_card>(); }

    // Activates the card and authenticates the sector of `address` with the transport key.
    void open_sector(uint8_t address)
    {
        uint8_t serial[4];
        ASSERT_EQ(qx_card(handle, all_cards, serial), 0);
        ASSERT_EQ(qx_authentication_pass(handle, key_a, address, transport_key), 0);
        env.reader.clear_log();
    }

    void answer_with(uint8_t code, bytes data)
    {
        env.reader.replace_handler(code, [data](std::span<const uint8_t>) { return sim::answer{0, data}; });
    }
};

TEST_P(M1, RequestSendsTheModeAndHandsBackTheTagType)
{
    uint8_t tag[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(qx_request(handle, all_cards, tag), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x42, {all_cards}}));
    EXPECT_EQ(bytes(tag, tag + 3), (bytes{0x04, 0x00, 0xEE}));

    card().present = false;
    tag[0] = 0xEE;
    EXPECT_EQ(qx_request(handle, all_cards, tag), -1);
    EXPECT_EQ(tag[0], 0xEE);
    answer_with(0x42, {0x04});  // too short to be a tag type
    EXPECT_EQ(qx_request(handle, all_cards, tag), -1);
    EXPECT_EQ(tag[0], 0xEE);
}

TEST_P(M1, AnticollisionParametersPerCascadeLevel)
{
    answer_with(0x43, {1, 2, 3, 4});
    const struct {
        bool level2;
        uint8_t param;
        uint8_t sent;
    } cases[] = {{false, 0, 0x00}, {false, 7, 0x07}, {true, 0, 0x01}, {true, 1, 0x02}, {true, 255, 0x00}};
    for (const auto& c : cases) {
        env.reader.clear_log();
        uint8_t serial[4];
        ASSERT_EQ(c.level2 ? qx_anticoll2(handle, c.param, serial) : qx_anticoll(handle, c.param, serial), 0);
        EXPECT_EQ(only_command(), (recorded_command{0x43, {c.sent}})) << int{c.param};
    }
}

TEST_P(M1, SerialNumberGoesBackByteForByteAtBothLevels)
{
    // A double-size serial number: level 1 answers with the cascade tag, level 2 with 12 34 56 78.
    card().uid = {0x88, 0x04, 0xA1, 0xB2};
    card().uid_level2 = sim::m1_card::serial{0x12, 0x34, 0x56, 0x78};
    uint8_t tag[2];
    ASSERT_EQ(qx_request(handle, all_cards, tag), 0);
    uint32_t serial = 0;
    ASSERT_EQ(qx_anticoll(handle, 0, reinterpret_cast<uint8_t*>(&serial)), 0);
    uint8_t answer[8] = {};
    ASSERT_EQ(qx_select(handle, serial, answer), 0);
    EXPECT_EQ(answer[0], 0x04);  // serial number not complete
    ASSERT_EQ(qx_anticoll2(handle, 0, reinterpret_cast<uint8_t*>(&serial)), 0);
    ASSERT_EQ(qx_select2(handle, serial, answer), 0);
    EXPECT_EQ(answer[0], 0x08);
    const auto commands = sent();
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[1], (recorded_command{0x43, {0x00}}));
    EXPECT_EQ(commands[2], (recorded_command{0x44, {0x00, 0x88, 0x04, 0xA1, 0xB2}}));
    EXPECT_EQ(commands[3], (recorded_command{0x43, {0x01}}));
    EXPECT_EQ(commands[4], (recorded_command{0x44, {0x01, 0x12, 0x34, 0x56, 0x78}}));
    EXPECT_EQ(card().state, sim::m1_card::card_state::active);
}

TEST_P(M1, SelectWithAnotherSerialNumberFails)
{
    uint8_t scratch[8];
    ASSERT_EQ(qx_request(handle, all_cards, scratch), 0);
    uint8_t answer[4] = {0xEE};
    EXPECT_EQ(qx_select(handle, 0x01020304, answer), -1);
    EXPECT_EQ(sent().back(), (recorded_command{0x44, {0x00, 0x04, 0x03, 0x02, 0x01}}));
    EXPECT_EQ(answer[0], 0xEE);
}

TEST_P(M1, AnticollisionReplyLongerThanASerialNumberIsRefused)
{
    answer_with(0x43, {1, 2, 3, 4, 5});
    uint8_t serial[8];
    std::memset(serial, 0xEE, sizeof serial);
    EXPECT_EQ(qx_anticoll(handle, 0, serial), -1);
    EXPECT_EQ(serial[0], 0xEE);
}

TEST_P(M1, CardActivatesAndHandsBackTheSerialNumber)
{
    card().uid = {0x12, 0x34, 0x56, 0x78};
    uint8_t serial[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(qx_card(handle, all_cards, serial), 0);
    EXPECT_EQ(sent(), (std::vector<recorded_command>{
                          {0x42, {all_cards}}, {0x43, {0x00}}, {0x44, {0x00, 0x12, 0x34, 0x56, 0x78}}}));
    EXPECT_EQ(bytes(serial, serial + 5), (bytes{0x12, 0x34, 0x56, 0x78, 0xEE}));
}

TEST_P(M1, CardStopsAtTheFirstFailingStepAndKeepsTheBuffer)
{
    card().present = false;
    uint8_t serial[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(qx_card(handle, all_cards, serial), -1);
    EXPECT_EQ(only_command().code, 0x42);
    EXPECT_EQ(bytes(serial, serial + 4), bytes(4, 0xEE));

    card().present = true;
    env.reader.clear_log();
    env.reader.replace_handler(0x44, [](std::span<const uint8_t>) { return sim::answer{0x04, {}}; });
    EXPECT_EQ(qx_card(handle, all_cards, serial), -1);
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(bytes(serial, serial + 4), bytes(4, 0xEE));
}

TEST_P(M1, CardWithAShortSerialNumberSelectsNothing)
{
    answer_with(0x43, {0x12, 0x34});
    uint8_t serial[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(qx_card(handle, all_cards, serial), -1);
    EXPECT_EQ(sent().back().code, 0x43);
    EXPECT_EQ(bytes(serial, serial + 4), bytes(4, 0xEE));
}

TEST_P(M1, HaltSendsAnEmptyParameterFieldAndPutsTheCardToSleep)
{
    uint8_t serial[4];
    ASSERT_EQ(qx_card(handle, all_cards, serial), 0);
    env.reader.clear_log();
    ASSERT_EQ(qx_halt(handle), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x47, {}}));
    EXPECT_EQ(env.reader.frames().back(), bytes_of("Q&X00044747"));
    // A halted card answers only a request for all cards.
    EXPECT_EQ(qx_card(handle, 0, serial), -1);
    EXPECT_EQ(qx_card(handle, all_cards, serial), 0);
}

TEST_P(M1, KeysAreLoadedByModeAndSectorAndAuthenticate)
{
    const uint8_t key[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    card().set_key_b(2, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
    ASSERT_EQ(qx_load_key(handle, key_b, 2, key), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x45, {key_b, 2, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}}));

    uint8_t serial[4];
    ASSERT_EQ(qx_card(handle, all_cards, serial), 0);
    env.reader.clear_log();
    ASSERT_EQ(qx_authentication(handle, key_b, 2), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x46, {key_b, 2}}));
    EXPECT_EQ(card().authenticated_sector, 2);

    // No key kept under key A of sector 2; then the kept key B does not open sector 3.
    EXPECT_EQ(qx_authentication(handle, key_a, 2), -1);
    ASSERT_EQ(qx_load_key(handle, key_b, 3, key), 0);
    EXPECT_EQ(qx_authentication(handle, key_b, 3), -1);
    EXPECT_FALSE(card().authenticated_sector.has_value());
}

TEST_P(M1, LoadKeyHexConvertsTwelveCharactersAndRefusesBadOnes)
{
    ASSERT_EQ(qx_load_key_hex(handle, key_a, 1, "a0a1a2A3A4A5ZZ"), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x45, {key_a, 1, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}}));
    env.reader.clear_log();
    EXPECT_EQ(qx_load_key_hex(handle, key_a, 1, "A0A1A2A3A4AG"), -1);
    EXPECT_EQ(qx_load_key_hex(handle, key_a, 1, "A0A1"), -1);
    EXPECT_TRUE(sent().empty());
}

TEST_P(M1, PassedKeyAuthenticatesTheBlocksSector)
{
    uint8_t serial[4];
    ASSERT_EQ(qx_card(handle, all_cards, serial), 0);
    env.reader.clear_log();
    ASSERT_EQ(qx_authentication_pass(handle, key_a, 9, transport_key), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x4F, {key_a, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}));
    EXPECT_EQ(card().authenticated_sector, 2);
}

TEST_P(M1, OutOfSequenceCallsFail)
{
    uint8_t block[16];
    uint8_t serial[4];
    // No card selected, then selected but not authenticated, then the wrong sector.
    EXPECT_EQ(qx_authentication_pass(handle, key_a, 4, transport_key), -1);
    ASSERT_EQ(qx_card(handle, all_cards, serial), 0);
    EXPECT_EQ(qx_read(handle, 4, block), -1);
    ASSERT_EQ(qx_authentication_pass(handle, key_a, 4, transport_key), 0);
    EXPECT_EQ(qx_read(handle, 8, block), -1);
    EXPECT_EQ(qx_read(handle, 4, block), 0);
    // A wrong key drops the card out of its selection.
    const uint8_t wrong[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(qx_authentication_pass(handle, key_a, 4, wrong), -1);
    EXPECT_EQ(qx_authentication_pass(handle, key_a, 4, transport_key), -1);
    EXPECT_EQ(qx_read(handle, 4, block), -1);
}

TEST_P(M1, ReadCopiesTheBlockAndTheHexTwinWritesThirtyThreeCharacters)
{
    card().blocks[6] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xFF};
    open_sector(6);
    uint8_t block[17];
    std::memset(block, 0xEE, sizeof block);
    ASSERT_EQ(qx_read(handle, 6, block), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x48, {6}}));
    EXPECT_EQ(block[15], 0xFF);
    EXPECT_EQ(block[16], 0xEE);

    char text[40];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(qx_read_hex(handle, 6, text), 0);
    EXPECT_EQ(std::string(text), "000102030405060708090A0B0C0D0EFF");
    EXPECT_EQ(text[33], 'x');
}

TEST_P(M1, FailedOrOverlongReadsLeaveTheOutputs)
{
    uint8_t block[20];
    std::memset(block, 0xEE, sizeof block);
    char text[40] = "keep";
    EXPECT_EQ(qx_read(handle, 6, block), -1);
    EXPECT_EQ(qx_read_hex(handle, 6, text), -1);
    answer_with(0x48, bytes(17, 0x11));
    EXPECT_EQ(qx_read(handle, 6, block), -1);
    EXPECT_EQ(qx_read_hex(handle, 6, text), -1);
    EXPECT_EQ(block[0], 0xEE);
    EXPECT_STREQ(text, "keep");
}

TEST_P(M1, ShortBlockReplyIsHandedOutAsItCameButNeverAsText)
{
    answer_with(0x48, {0xA1, 0xA2, 0xA3});
    uint8_t block[16];
    std::memset(block, 0xEE, sizeof block);
    ASSERT_EQ(qx_read(handle, 6, block), 0);
    EXPECT_EQ(bytes(block, block + 4), (bytes{0xA1, 0xA2, 0xA3, 0xEE}));
    // The text is always a whole block: there is none to show.
    char text[40] = "keep";
    EXPECT_EQ(qx_read_hex(handle, 6, text), -1);
    EXPECT_STREQ(text, "keep");
}

TEST_P(M1, WriteSendsTheAddressAndSixteenBytes)
{
    open_sector(5);
    const uint8_t data[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                              0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    ASSERT_EQ(qx_write(handle, 5, data), 0);
    bytes expected{5};
    expected.insert(expected.end(), data, data + 16);
    EXPECT_EQ(only_command(), (recorded_command{0x49, expected}));
    EXPECT_EQ(card().blocks[5][15], 0x1F);

    env.reader.clear_log();
    ASSERT_EQ(qx_write_hex(handle, 6, "ffeeddccbbaa99887766554433221100trailing"), 0);
    EXPECT_EQ(only_command().data, (bytes{6, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77, 0x66, 0x55,
                                          0x44, 0x33, 0x22, 0x11, 0x00}));

    env.reader.clear_log();
    EXPECT_EQ(qx_write_hex(handle, 6, "FFEEDDCCBBAA998877665544332211"), -1);
    EXPECT_EQ(qx_write_hex(handle, 6, "FFEEDDCCBBAA99887766554433221 0"), -1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(card().blocks[6][0], 0xFF);
}

TEST_P(M1, ValuesTravelMostSignificantByteFirst)
{
    open_sector(5);
    ASSERT_EQ(qx_initval(handle, 5, 258), 0);
    ASSERT_EQ(qx_increment(handle, 5, 0x01020304), 0);
    ASSERT_EQ(qx_decrement(handle, 5, 0x00000104), 0);
    EXPECT_EQ(sent(), (std::vector<recorded_command>{{0x4A, {5, 0x00, 0x00, 0x01, 0x02}},
                                                     {0x4B, {5, 0x01, 0x02, 0x03, 0x04}},
                                                     {0x4C, {5, 0x00, 0x00, 0x01, 0x04}}}));
    uint32_t value = 0;
    ASSERT_EQ(qx_readval(handle, 5, &value), 0);
    EXPECT_EQ(sent().back(), (recorded_command{0x4D, {5}}));
    EXPECT_EQ(value, 258u + 0x01020304u - 0x104u);
}

TEST_P(M1, ReadValueDecodesFourBytesMostSignificantFirst)
{
    answer_with(0x4D, {0x00, 0x00, 0x01, 0x00});
    uint32_t value = 7;
    ASSERT_EQ(qx_readval(handle, 5, &value), 0);
    EXPECT_EQ(value, 256u);
    answer_with(0x4D, {0x00, 0x01, 0x00});
    value = 7;
    EXPECT_EQ(qx_readval(handle, 5, &value), -1);
    EXPECT_EQ(value, 7u);
}

TEST_P(M1, ValueOperationsNeedAValueBlockAndStayInRange)
{
    open_sector(4);
    uint32_t value = 7;
    EXPECT_EQ(qx_readval(handle, 4, &value), -1);  // an empty data block
    EXPECT_EQ(qx_increment(handle, 4, 1), -1);
    EXPECT_EQ(value, 7u);
    ASSERT_EQ(qx_initval(handle, 4, 10), 0);
    EXPECT_EQ(qx_decrement(handle, 4, 11), -1);
    EXPECT_EQ(qx_increment(handle, 4, 0xFFFFFFF5), 0);
    EXPECT_EQ(qx_increment(handle, 4, 1), -1);
    ASSERT_EQ(qx_readval(handle, 4, &value), 0);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(qx_initval(handle, 7, 1), -1);  // the sector trailer
}

TEST_P(M1, BackupCopiesTheValueBlockInArgumentOrder)
{
    open_sector(8);
    ASSERT_EQ(qx_initval(handle, 8, 500), 0);
    env.reader.clear_log();
    ASSERT_EQ(qx_valuebackup(handle, 8, 9), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x4E, {8, 9}}));
    uint32_t value = 0;
    ASSERT_EQ(qx_readval(handle, 9, &value), 0);
    EXPECT_EQ(value, 500u);
    EXPECT_EQ(qx_valuebackup(handle, 10, 9), -1);  // block 10 holds no value
    EXPECT_EQ(qx_valuebackup(handle, 8, 12), -1);  // outside the authenticated sector
}

TEST_P(M1, EveryFunctionFoldsAReaderStatusIntoMinusOne)
{
    uint8_t buffer[32];
    char text[40];
    uint32_t value;
    const struct {
        const char* name;
        std::function<int32_t()> call;
    } calls[] = {
        {"request", [&] { return qx_request(handle, 1, buffer); }},
        {"anticoll", [&] { return qx_anticoll(handle, 0, buffer); }},
        {"anticoll2", [&] { return qx_anticoll2(handle, 0, buffer); }},
        {"select", [&] { return qx_select(handle, 1, buffer); }},
        {"select2", [&] { return qx_select2(handle, 1, buffer); }},
        {"card", [&] { return qx_card(handle, 1, buffer); }},
        {"load_key", [&] { return qx_load_key(handle, 0, 0, transport_key); }},
        {"load_key_hex", [&] { return qx_load_key_hex(handle, 0, 0, "FFFFFFFFFFFF"); }},
        {"authentication", [&] { return qx_authentication(handle, 0, 0); }},
        {"authentication_pass", [&] { return qx_authentication_pass(handle, 0, 0, transport_key); }},
        {"halt", [&] { return qx_halt(handle); }},
        {"read", [&] { return qx_read(handle, 1, buffer); }},
        {"read_hex", [&] { return qx_read_hex(handle, 1, text); }},
        {"write", [&] { return qx_write(handle, 1, buffer); }},
        {"write_hex", [&] { return qx_write_hex(handle, 1, "00112233445566778899AABBCCDDEEFF"); }},
        {"initval", [&] { return qx_initval(handle, 1, 1); }},
        {"increment", [&] { return qx_increment(handle, 1, 1); }},
        {"decrement", [&] { return qx_decrement(handle, 1, 1); }},
        {"readval", [&] { return qx_readval(handle, 1, &value); }},
        {"valuebackup", [&] { return qx_valuebackup(handle, 1, 2); }},
    };
    for (const auto& c : calls) {
        for (const uint8_t status : {0x01, 0x27, 0x09, 0xFF}) {
            env.reader.inject({sim::fault_kind::status, status});
            EXPECT_EQ(c.call(), -1) << c.name << " status " << int{status};
        }
        env.reader.inject({sim::fault_kind::wrong_check});
        EXPECT_EQ(c.call(), -1) << c.name;
    }
}

KORVEL_ON_BOTH_LINKS(M1);

}  // namespace

// The contact card type and its power commands through the public interface against the virtual
// reader. The card type is one value for the whole library, so every test sets it first.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;
using bytes = std::vector<uint8_t>;
using sim::recorded_command;

const recorded_command cpu_down_reset{0x31, {0x03, 0x01, 0x03}};

// A contact CPU card that answers its reset with a short ATR, whatever the reader's card model.
void script_cpu_reset(sim::virtual_reader& reader, uint8_t status = 0)
{
    reader.replace_handler(0x31, [status](std::span<const uint8_t>) {
        return sim::answer{status, status ? bytes{} : bytes{0x3B, 0x02, 0x14, 0x50}};
    });
}

// The library as loaded, in a process of its own: nothing has set the card type yet.
bool down_right_after_loading_resets_a_cpu_card()
{
    virtual_reader_env env;
    script_cpu_reset(env.reader);
    const int32_t handle = env.open(link_kind::usb);
    const int32_t result = qx_down(handle);
    const auto commands = env.reader.commands();
    qx_exit(handle);
    const bool ok = result == 0 && commands == std::vector<recorded_command>{cpu_down_reset};
    if (!ok) std::fprintf(stderr, "qx_down gave %d after %zu command(s)\n", result, commands.size());
    return ok;
}

TEST(CardTypeAtLoad, DownResetsAContactCpuCard)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(down_right_after_loading_resets_a_cpu_card() ? 0 : 1), ::testing::ExitedWithCode(0),
                "");
}

class CardPower : public reader_test {};

TEST_P(CardPower, EachTypePowersItsFamilyUpAndDown)
{
    const struct {
        uint8_t type;
        std::vector<recorded_command> up;
        recorded_command down;
    } cases[] = {
        {4, {{0x90, {}}}, {0x92, {}}},   {16, {{0xA0, {}}}, {0xA2, {}}}, {64, {{0x80, {}}}, {0x82, {}}},
        {192, {{0x80, {}}}, {0x82, {}}}, {12, {}, cpu_down_reset},       {200, {}, cpu_down_reset},
        {0, {}, cpu_down_reset},         {255, {}, cpu_down_reset},
    };
    script_cpu_reset(env.reader);
    for (const auto& c : cases) {
        env.reader.clear_log();
        EXPECT_EQ(qx_inittype(handle, c.type), 0) << int{c.type};
        EXPECT_EQ(sent(), c.up) << int{c.type};
        env.reader.clear_log();
        EXPECT_EQ(qx_down(handle), 0) << int{c.type};
        EXPECT_EQ(only_command(), c.down) << int{c.type};
        // Powering down leaves the type as it was.
        env.reader.clear_log();
        EXPECT_EQ(qx_down(handle), 0) << int{c.type};
        EXPECT_EQ(only_command(), c.down) << int{c.type};
    }
}

TEST_P(CardPower, CommandsWithoutParametersHaveAnEmptyParameterField)
{
    qx_inittype(handle, 16);
    qx_down(handle);
    const auto frames = env.reader.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], bytes_of("Q&X0004A0A0"));
    EXPECT_EQ(frames[1], bytes_of("Q&X0004A2A2"));
}

TEST_P(CardPower, RejectedPowerUpStillSetsTheType)
{
    env.reader.inject({sim::fault_kind::status, 0x62});
    EXPECT_EQ(qx_inittype(handle, 16), 0);
    env.reader.inject({sim::fault_kind::wrong_check});
    EXPECT_EQ(qx_inittype(handle, 4), 0);
    env.reader.clear_log();
    EXPECT_EQ(qx_down(handle), 0);
    EXPECT_EQ(only_command(), (recorded_command{0x92, {}}));
}

TEST_P(CardPower, FailedPowerDownGivesMinusOne)
{
    qx_inittype(handle, 64);
    env.reader.inject({sim::fault_kind::status, 0x62});
    EXPECT_EQ(qx_down(handle), -1);
    // A reader status that reads like the link's -39 is still folded.
    env.reader.inject({sim::fault_kind::status, 39});
    EXPECT_EQ(qx_down(handle), -1);

    qx_inittype(handle, 12);
    script_cpu_reset(env.reader, 0x04);
    EXPECT_EQ(qx_down(handle), -1);
}

KORVEL_ON_BOTH_LINKS(CardPower);

}  // namespace

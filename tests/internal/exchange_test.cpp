// The exchange itself: results that the exported functions fold away (reader statuses, -39).
#include <gtest/gtest.h>

#include <array>

#include "reader/link/link.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;

class Exchange : public reader_test {};

TEST_P(Exchange, DataGoesOutAndComesBack)
{
    env.reader.replace_handler(0x21, [](std::span<const uint8_t> data) {
        sim::answer a;
        a.data.assign(data.rbegin(), data.rend());
        return a;
    });
    const uint8_t data[] = {0x00, 0x0A, 0xFF};
    std::array<uint8_t, 2042> answer{};
    uint32_t length = 99;
    ASSERT_EQ(reader_exchange(handle, 0x21, data, 3, answer.data(), &length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(answer[0], 0xFF);
    EXPECT_EQ(answer[2], 0x00);
    EXPECT_EQ(env.reader.frames().at(0), bytes_of("Q&X000A21000AFFD4"));
}

TEST_P(Exchange, ReaderStatusIsPassedOnAndOutputsKept)
{
    env.reader.inject({sim::fault_kind::status, 0x05});
    std::array<uint8_t, 8> answer;
    answer.fill(0xCC);
    uint32_t length = 99;
    EXPECT_EQ(reader_exchange(handle, 0x60, nullptr, 0, answer.data(), &length), -5);
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(answer[0], 0xCC);
}

TEST_P(Exchange, OversizedCommandIsNeverSent)
{
    std::vector<uint8_t> data(32766, 0);
    std::array<uint8_t, 2042> answer;
    uint32_t length = 0;
    EXPECT_EQ(reader_exchange(handle, 0x2A, data.data(), static_cast<uint32_t>(data.size()), answer.data(), &length), -1);
    EXPECT_TRUE(env.reader.commands().empty());
}

KORVEL_ON_BOTH_LINKS(Exchange);

TEST(ExchangeHandles, ClosedUsbHandleGivesMinus39AndUnknownMinus1)
{
    virtual_reader_env env;
    const int32_t handle = env.open(link_kind::usb);
    ASSERT_EQ(qx_exit(handle), 0);
    std::array<uint8_t, 16> answer;
    uint32_t length = 0;
    EXPECT_EQ(reader_exchange(handle, 0x60, nullptr, 0, answer.data(), &length), -39);
    EXPECT_EQ(reader_exchange(4242, 0x60, nullptr, 0, answer.data(), &length), -1);
}

}  // namespace

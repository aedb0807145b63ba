// The serial time-outs around the identity-card read: lengthened to 10000 ms for the read and its
// repeat, and set back to what they were whatever the read gave. The time-outs are not visible
// through the public interface, so the reader's handler looks them up while the read is on.
#include <gtest/gtest.h>

#include <vector>

#include "reader/link/port_registry.h"
#include "reader/link/serial_transport.h"
#include "sim/cards/identity_card.h"
#include "tests/support/virtual_reader_env.h"

namespace {

using namespace korvel;
using namespace korvel::test;

class IdentityReadTimeouts : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = env.open(link_kind::serial);
        ASSERT_GT(handle, 0);
        auto& card = env.reader.module<sim::identity_card>();
        card.holder_name = u"WANG";
        card.address = u"";
        card.department = u"";
        // Each read command notes the time-out in force, then answers as the card does.
        env.reader.replace_handler(0x01, [this, &card](std::span<const uint8_t>) {
            during_reads.push_back(current_timeout());
            if (card.failing_reads > 0) {
                --card.failing_reads;
                return sim::answer{sim::identity_card::status_read_failed, {}};
            }
            return sim::answer{0, card.read_answer()};
        });
    }

    void TearDown() override { qx_exit(handle); }

    serial_transport& line() const { return dynamic_cast<serial_transport&>(*route_of(handle).via); }

    uint32_t current_timeout() const
    {
        uint32_t ms = 0;
        return line().timeout(ms) ? ms : 0;
    }

    virtual_reader_env env;
    int32_t handle = -1;
    std::vector<uint32_t> during_reads;
};

TEST_F(IdentityReadTimeouts, LengthenedForTheReadAndBackAfterASuccess)
{
    const intptr_t id = QX_start_i_d(handle);
    ASSERT_NE(id, -1);
    QX_end_i_d(id);
    EXPECT_EQ(during_reads, std::vector<uint32_t>{10000});
    EXPECT_EQ(current_timeout(), 5000u);
}

TEST_F(IdentityReadTimeouts, LengthenedForTheRepeatAndBackAfterAFailure)
{
    env.reader.module<sim::identity_card>().failing_reads = 2;
    EXPECT_EQ(QX_start_i_d(handle), -1);
    EXPECT_EQ(during_reads, (std::vector<uint32_t>{10000, 10000}));
    EXPECT_EQ(current_timeout(), 5000u);
}

TEST_F(IdentityReadTimeouts, EarlierValueIsWhatComesBack)
{
    uint32_t earlier = 2500;
    ASSERT_TRUE(line().timeout(earlier));
    const intptr_t id = QX_start_i_d(handle);
    ASSERT_NE(id, -1);
    QX_end_i_d(id);
    EXPECT_EQ(current_timeout(), 2500u);
}

}  // namespace

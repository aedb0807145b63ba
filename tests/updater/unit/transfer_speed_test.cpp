#include "transfer_speed.h"

#include <gtest/gtest.h>

using namespace updater;

TEST(TransferSpeed, GivesKilobytesPerSecondWithTwoDecimals)
{
    auto speed = transferSpeed(512000, 2500);
    ASSERT_TRUE(speed.has_value());
    EXPECT_DOUBLE_EQ(*speed, 200.0);
    EXPECT_EQ(speedText(*speed), " 下载速度 200.00 KB/s");
    EXPECT_EQ(speedText(0), " 下载速度 0.00 KB/s");
    EXPECT_EQ(speedText(1234.567), " 下载速度 1234.57 KB/s");
}

TEST(TransferSpeed, CountsElapsedTimeAsTheInstallationAlwaysHas)
{
    EXPECT_EQ(transferSpeed(1000, 0), std::nullopt);
    // 65 536 s wrap the 16-bit second count: only the 0.5 s beyond remain.
    EXPECT_DOUBLE_EQ(*transferSpeed(1024, 65536LL * 1000 + 500), 2.0);
    // A whole day drops out of the elapsed time.
    EXPECT_DOUBLE_EQ(*transferSpeed(2048, 24LL * 3600 * 1000 + 1000), 2.0);
}

// The ATR and frame size the driver derives from a contactless card's ATS.
#include <gtest/gtest.h>

#include <vector>

#include "pcsc/answer_to_reset.h"

namespace {

using bytes = std::vector<uint8_t>;

TEST(ContactlessAtr, HistoricalBytesOfTheAtsBetweenTheFixedHeadAndTheCheckByte)
{
    const struct {
        bytes ats;
        bytes atr;
    } cases[] = {
        // TA, TB and TC present: the historical bytes follow them.
        {{0x0C, 0x78, 0x80, 0x70, 0x02, 0x4B, 0x4F, 0x52, 0x56, 0x45, 0x4C, 0x31},
         {0x3B, 0x87, 0x80, 0x01, 0x4B, 0x4F, 0x52, 0x56, 0x45, 0x4C, 0x31, 0x3E}},
        // Only TB.
        {{0x05, 0x25, 0x81, 0xAA, 0xBB}, {0x3B, 0x82, 0x80, 0x01, 0xAA, 0xBB, 0x12}},
        // TL shorter than what the reader handed over: the rest is no part of the ATS.
        {{0x03, 0x00, 0x11, 0x22, 0x33}, {0x3B, 0x81, 0x80, 0x01, 0x11, 0x11}},
        // TL longer than what arrived: what arrived.
        {{0x09, 0x00, 0x11}, {0x3B, 0x81, 0x80, 0x01, 0x11, 0x11}},
        // No historical bytes, a bare TL, nothing at all.
        {{0x05, 0x70, 0x01, 0x02, 0x03}, {0x3B, 0x80, 0x80, 0x01, 0x01}},
        {{0x01}, {0x3B, 0x80, 0x80, 0x01, 0x01}},
        {{}, {0x3B, 0x80, 0x80, 0x01, 0x01}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvel::pcsc::contactless_atr(c.ats), c.atr) << ::testing::PrintToString(c.ats);
}

TEST(ContactlessAtr, AtMostFifteenHistoricalBytes)
{
    bytes ats{0x14, 0x00};
    for (uint8_t i = 0; i < 18; ++i) ats.push_back(i);
    const bytes atr = korvel::pcsc::contactless_atr(ats);
    ASSERT_EQ(atr.size(), 4u + 15 + 1);
    EXPECT_EQ(atr[1], 0x8F);
    EXPECT_EQ(atr[18], 14);
    uint8_t check = 0;
    for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    EXPECT_EQ(check, 0);
}

TEST(ContactlessFrameSize, FromTheFsciOfTheFormatByte)
{
    const struct {
        bytes ats;
        uint8_t size;
    } cases[] = {
        {{0x05, 0x70}, 16}, {{0x05, 0x75}, 64}, {{0x05, 0x77}, 128}, {{0x05, 0x78}, 255}, {{0x05, 0x7F}, 255},
        {{0x01}, 32},       {{}, 32},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvel::pcsc::contactless_frame_size(c.ats), c.size) << ::testing::PrintToString(c.ats);
}

}  // namespace

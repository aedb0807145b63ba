#include "pcsc/answer_to_reset.h"

#include <algorithm>
#include <array>

namespace korvel::pcsc {

namespace {

// Bits of the ATS's format byte T0 that announce the interface bytes TA, TB and TC.
constexpr uint8_t interface_byte_bits[] = {0x10, 0x20, 0x40};
constexpr std::size_t max_historical_bytes = 15;

// The historical bytes: after TL, T0 and the interface bytes T0 announces, up to the length TL
// gives (or the end of what the reader handed over, whichever comes first).
std::span<const uint8_t> historical_bytes(std::span<const uint8_t> ats)
{
    if (ats.size() < 2) return {};
    const std::size_t end = std::min<std::size_t>(ats[0], ats.size());
    std::size_t start = 2;
    for (const uint8_t bit : interface_byte_bits)
        if (ats[1] & bit) ++start;
    if (start >= end) return {};
    return ats.subspan(start, std::min(end - start, max_historical_bytes));
}

}  // namespace

std::vector<uint8_t> contactless_atr(std::span<const uint8_t> ats)
{
    const auto historical = historical_bytes(ats);
    std::vector<uint8_t> atr{0x3B, static_cast<uint8_t>(0x80 | historical.size()), 0x80, 0x01};
    atr.insert(atr.end(), historical.begin(), historical.end());
    uint8_t check = 0;
    for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    atr.push_back(check);
    return atr;
}

uint8_t contactless_frame_size(std::span<const uint8_t> ats)
{
    static constexpr std::array<uint16_t, 9> sizes = {16, 24, 32, 40, 48, 64, 96, 128, 256};
    if (ats.size() < 2 || ats[0] < 2) return 32;
    const std::size_t fsci = std::min<std::size_t>(ats[1] & 0x0F, sizes.size() - 1);
    return static_cast<uint8_t>(std::min<uint16_t>(sizes[fsci], 255));
}

}  // namespace korvel::pcsc

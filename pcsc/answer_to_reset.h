// What PC/SC applications see of a contactless card: the ATR that PC/SC builds from the card's
// ATS, and the block size the card takes, read from the same ATS.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvel::pcsc {

// 3B 8n 80 01, the ATS's historical bytes (n of them, at most 15), then TCK, the XOR of every
// byte after the first. An ATS too short to hold historical bytes gives 3B 80 80 01 01.
std::vector<uint8_t> contactless_atr(std::span<const uint8_t> ats);

// The card's frame size (FSC) from the FSCI nibble of the ATS's format byte, at most 255 as the
// reader takes it in one byte; 32 when the ATS has no format byte.
uint8_t contactless_frame_size(std::span<const uint8_t> ats);

}  // namespace korvel::pcsc

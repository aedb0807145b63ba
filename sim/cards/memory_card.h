// What the virtual memory cards share: their status bytes, the range block of the SLE4428 and
// AT24Cxx commands, the PSC presentation with its error counter, and card-file values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "virtual_reader.h"

namespace korvel::sim::memory_card {

inline constexpr uint8_t status_no_card = 0x62;
inline constexpr uint8_t status_bad_parameters = 0x63;
inline constexpr uint8_t status_out_of_range = 0x64;
inline constexpr uint8_t status_psc_not_presented = 0x65;
inline constexpr uint8_t status_wrong_psc = 0x66;
inline constexpr uint8_t status_locked = 0x67;

inline answer refuse(uint8_t status)
{
    return {status, {}};
}

// Registers a handler that answers "no card" while `present` is false.
void on_card(virtual_reader& reader, uint8_t code, const bool& present, handler h);

// A range command's parameters: start and count (4 bytes each, high first), the flag byte when
// the family has one, then the data of a write.
struct range {
    int64_t start = 0;
    int64_t count = 0;
    uint8_t flag = 0;
    std::span<const uint8_t> data;
    bool within(std::size_t size) const { return start >= 0 && count >= 0 && start + count <= int64_t(size); }
};

// The block of a read (no data) or a write (exactly count data bytes); nothing when malformed.
std::optional<range> parse_range(std::span<const uint8_t> parameters, bool has_flag, bool with_data);

// A PSC with its error counter: each presentation first clears one counter bit; the right PSC
// sets the counter back to full and opens the card for writing until it is powered down.
struct security {
    uint8_t full_counter = 0;
    uint8_t error_counter = 0;
    bool presented = false;

    explicit security(uint8_t full) : full_counter(full), error_counter(full) {}
    answer present(std::span<const uint8_t> given, std::span<const uint8_t> psc);
};

// Card-file values: a number (decimal or 0x...) within [lo, hi], a byte range "FROM-TO" or a
// single address.
std::optional<long> parse_number(std::string_view text, long lo, long hi);
std::optional<std::pair<long, long>> parse_address_range(std::string_view text, long size);

// Applies "memory = HEX" (contents from address 0) to a card's memory; false when malformed or
// too long.
bool load_memory(std::span<uint8_t> memory, std::string_view hex);
// Sets exactly target.size() bytes from hex text; false otherwise.
bool set_bytes(std::span<uint8_t> target, std::string_view hex);
// Sets target from "yes" or "no"; false otherwise.
bool set_yes_no(bool& target, std::string_view text);

}  // namespace korvel::sim::memory_card

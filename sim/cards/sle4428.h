#pragma once

#include <array>
#include <cstdint>

#include "memory_card.h"
#include "virtual_reader.h"

namespace korvel::sim {

// An SLE4428 card in the contact slot: 1024 bytes with a protection bit each, the 2-byte PSC in
// bytes 1022 and 1023, and an 8-try error counter. Writes need the PSC presented.
class sle4428_card final : public card_module {
public:
    static constexpr std::size_t memory_size = 1024;
    static constexpr std::size_t psc_address = 1022;

    sle4428_card();
    std::string_view name() const override;
    void attach(virtual_reader& reader) override;
    bool configure(std::string_view key, std::string_view value) override;

    // A fresh card: every byte 0xFF and writable, PSC FF FF, eight tries.
    void reset();
    std::span<uint8_t, 2> psc() { return std::span<uint8_t, 2>(memory.data() + psc_address, 2); }

    bool present = true;
    std::array<uint8_t, memory_size> memory{};
    std::array<bool, memory_size> locked{};
    memory_card::security security{0xFF};

private:
    answer read(std::span<const uint8_t> d) const;
    answer write(std::span<const uint8_t> d);
    answer change_psc(std::span<const uint8_t> d);
    void store(std::size_t address, uint8_t value, bool lock);
};

}  // namespace korvel::sim

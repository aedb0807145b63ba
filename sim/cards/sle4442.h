#pragma once

#include <array>
#include <cstdint>

#include "memory_card.h"
#include "virtual_reader.h"

namespace korvel::sim {

// An SLE4442 card in the contact slot: 256 bytes of main memory, a protection bit for each of
// bytes 0 to 31, a 3-byte PSC and a 3-try error counter. Writes need the PSC presented.
class sle4442_card final : public card_module {
public:
    static constexpr std::size_t memory_size = 256;
    static constexpr std::size_t protection_size = 32;

    sle4442_card();
    std::string_view name() const override;
    void attach(virtual_reader& reader) override;
    bool configure(std::string_view key, std::string_view value) override;

    // A fresh card: the ATR header in bytes 0 to 3 (locked), the rest 0xFF, PSC FF FF FF, three
    // tries.
    void reset();

    bool present = true;
    std::array<uint8_t, memory_size> memory{};
    std::array<bool, protection_size> locked{};
    std::array<uint8_t, 3> psc{};
    memory_card::security security{0x07};

private:
    answer read(std::span<const uint8_t> d) const;
    answer write(std::span<const uint8_t> d);
    answer read_protection(std::span<const uint8_t> d) const;
    answer write_protection(std::span<const uint8_t> d);
    answer read_security() const;
    answer change_psc(std::span<const uint8_t> d);
};

}  // namespace korvel::sim

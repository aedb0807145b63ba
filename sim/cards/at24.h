#pragma once

#include <cstdint>
#include <vector>

#include "memory_card.h"
#include "virtual_reader.h"

namespace korvel::sim {

// An AT24Cxx serial-memory card in the contact slot: AT24C01 (128 bytes) to AT24C64 (8192 bytes),
// free to write unless its write-protect pin is tied high, which makes the chip ignore writes.
class at24_card final : public card_module {
public:
    at24_card();
    std::string_view name() const override;
    void attach(virtual_reader& reader) override;
    bool configure(std::string_view key, std::string_view value) override;

    // A fresh AT24C64: 8192 bytes of 0xFF, writable.
    void reset();
    // Puts in a chip of this size (128, 256, ..., 8192 bytes), every byte 0xFF.
    void set_size(std::size_t bytes);

    bool present = true;
    bool write_protect = false;
    std::vector<uint8_t> memory;

private:
    answer read(std::span<const uint8_t> d) const;
    answer write(std::span<const uint8_t> d);
};

}  // namespace korvel::sim

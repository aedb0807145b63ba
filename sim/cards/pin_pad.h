#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "magnetic_stripe.h"
#include "virtual_reader.h"

namespace korvel::sim {

// The keypad: 0x38 with the waiting time waits for the next queued entry and answers its bytes
// as typed (the digits' characters).
class pin_pad final : public card_module {
public:
    static constexpr uint8_t status_bad_data = 0x02;  // the command's data is not one byte
    static constexpr uint8_t status_no_entry = 0x32;  // nothing entered within the waiting time

    std::string_view name() const override;
    void attach(virtual_reader& reader) override;
    bool configure(std::string_view key, std::string_view value) override;

    // Queues an entry finished `seconds` after the reader starts waiting.
    void queue_entry(std::string_view typed, uint32_t seconds = 0);

    holder_queue<std::vector<uint8_t>> entries;

private:
    answer read(std::span<const uint8_t> data);
};

}  // namespace korvel::sim

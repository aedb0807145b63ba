#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "virtual_reader.h"

namespace korvel::sim {

// The reader's own parts: beeper, LEDs, serial speed code, clock, EEPROM, card mode, reset and the
// 0x58 pass-through.
class reader_control final : public card_module {
public:
    static constexpr uint8_t status_bad_parameters = 0x02;
    static constexpr uint8_t status_out_of_range = 0x03;
    static constexpr std::size_t eeprom_size = 8192;
    static constexpr std::size_t max_read = 2042;  // what one answer frame carries

    reader_control();
    std::string_view name() const override;
    void attach(virtual_reader& reader) override;
    bool configure(std::string_view key, std::string_view value) override;

    std::vector<uint16_t> beeps;    // durations, oldest first
    std::array<uint8_t, 2> leds{};  // the last LED control bytes
    uint8_t speed_code = 0;         // the last speed code; the line keeps its speed
    uint8_t card_mode = 'A';
    int resets = 0;
    std::array<uint8_t, 12> clock{};  // digit bytes as last set: YY MM DD hh mm ss
    std::vector<uint8_t> eeprom;      // erased bytes read 0xFF
    // 0x58: the answer scripted for a block, else the block echoed.
    std::map<std::vector<uint8_t>, std::vector<uint8_t>> pass_through;

private:
    answer set_clock(std::span<const uint8_t> data);
    answer eeprom_read(std::span<const uint8_t> data);
    answer eeprom_write(std::span<const uint8_t> data);
};

}  // namespace korvel::sim

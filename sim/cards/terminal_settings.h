#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "virtual_reader.h"

namespace korvel::sim {

// The length-prefixed pair of two texts, as 0xF8 carries it (each text at most 255 bytes).
std::vector<uint8_t> counted_pair(std::string_view first, std::string_view second);

// True when the bytes are exactly two length-prefixed texts.
bool is_counted_pair(std::span<const uint8_t> data);

// The settings a terminal reader keeps, each held as the bytes last set (0xF0, 0xF2, 0xF4, 0xF6,
// 0xF8) and answered as they are (0xF1, 0xF3, 0xF5, 0xF7, 0xF9).
class terminal_settings final : public card_module {
public:
    static constexpr uint8_t status_bad_length = 0x71;  // a setting's data of the wrong length

    std::string_view name() const override;
    void attach(virtual_reader& reader) override;
    bool configure(std::string_view key, std::string_view value) override;

    std::vector<uint8_t> reader_number = {0x00, 0x01};
    std::vector<uint8_t> status_date = {0x00, 0x08};  // kind, value
    std::vector<uint8_t> link_times = {0x03};
    std::vector<uint8_t> date_time = {0x20, 0x24, 0x01, 0x01, 0x00, 0x00, 0x00};
    // Length-prefixed address and second text, as sent.
    std::vector<uint8_t> address_pair = counted_pair("192.168.1.20", "8080");
};

}  // namespace korvel::sim

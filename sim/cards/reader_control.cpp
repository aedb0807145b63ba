// The virtual reader's own parts: beeper, LEDs, speed code, clock, EEPROM, card mode, reset, 0x58.
#include "reader_control.h"

#include <algorithm>

#include "apdu_script.h"
#include "byte_order.h"

namespace korvel::sim {

namespace {

// A handler for a command that takes exactly `size` data bytes.
template <class Apply>
handler fixed_size(std::size_t size, Apply apply)
{
    // The size test runs before apply, so the lambdas passed in may index d without checks of
    // their own. A refused command answers 0x02 and changes nothing.
    return [size, apply](std::span<const uint8_t> d) -> answer {
        if (d.size() != size) return {reader_control::status_bad_parameters, {}};
        apply(d);
        return {};
    };
}

}  // namespace

// The clock starts at 2011-11-02 09:04:45.
reader_control::reader_control() : clock{1, 1, 1, 1, 0, 2, 0, 9, 0, 4, 4, 5}, eeprom(eeprom_size, 0xFF) {}

std::string_view reader_control::name() const
{
    return "reader_control";
}

void reader_control::attach(virtual_reader& reader)
{
    // The duration arrives high byte first: 0x01 0xF4 is recorded as 500.
    reader.on(0x21,
              fixed_size(2, [this](auto d) { beeps.push_back(static_cast<uint16_t>(d[0] << 8 | d[1])); }));
    reader.on(0x11, fixed_size(2, [this](auto d) { leds = {d[0], d[1]}; }));
    // A reset turns the LED bytes back to zero and is counted. Card mode, speed code, clock,
    // EEPROM and recorded beeps keep their values.
    reader.on(0x40, fixed_size(0, [this](auto) {
                  ++resets;
                  leds = {};
              }));
    reader.on(0x41, fixed_size(1, [this](auto d) { card_mode = d[0]; }));
    reader.on(0x10, [this](std::span<const uint8_t> d) -> answer {
        // The size is tested first, so d[0] is read only when it exists. Codes 0 to 7 are taken; a
        // refused one leaves the last code in place.
        if (d.size() != 1 || d[0] > 7) return {status_bad_parameters, {}};
        speed_code = d[0];
        return {};
    });
    reader.on(0x24, [this](std::span<const uint8_t> d) { return set_clock(d); });
    reader.on(0x25, [this](std::span<const uint8_t> d) -> answer {
        if (!d.empty()) return {status_bad_parameters, {}};
        return {0, {clock.begin(), clock.end()}};
    });
    reader.on(0x29, [this](std::span<const uint8_t> d) { return eeprom_read(d); });
    reader.on(0x2A, [this](std::span<const uint8_t> d) { return eeprom_write(d); });
    reader.on(0x58, [this](std::span<const uint8_t> d) -> answer {
        // The whole data block is the lookup key, so a scripted answer is used only when length
        // and bytes both match exactly.
        const auto it = pass_through.find({d.begin(), d.end()});
        return {0, it == pass_through.end() ? std::vector<uint8_t>(d.begin(), d.end()) : it->second};
    });
}

// Keys: clock = 12 digit bytes as hex (e.g. 010101010002000900040405), eeprom.OFFSET = HEX,
// pass.BLOCK = ANSWER.
bool reader_control::configure(std::string_view key, std::string_view value)
{
    const auto bytes = parse_hex_bytes(value);
    // The value is parsed before the key is looked at, so a value that is not hex fails whatever
    // the key.
    if (!bytes) return false;
    if (key == "clock") return set_clock(*bytes).status == 0;
    if (key.starts_with("pass.")) {
        const auto block = parse_hex_bytes(key.substr(5));
        if (!block) return false;
        pass_through[*block] = *bytes;
        return true;
    }
    if (key.starts_with("eeprom.")) {
        std::size_t offset = 0;
        for (char c : key.substr(7)) {
            // Testing the offset before it is multiplied keeps it small: it is at most 8192 here,
            // so at most 81929 after this digit, and a long run of digits cannot wrap around.
            if (c < '0' || c > '9' || offset > eeprom_size) return false;
            offset = offset * 10 + static_cast<std::size_t>(c - '0');
        }
        // A bare "eeprom." would otherwise count as offset 0. The offset is compared with the size
        // before the subtraction, which could wrap if it were larger. At offset 8190 two bytes fit
        // and three are refused.
        if (key.size() == 7 || offset > eeprom_size || bytes->size() > eeprom_size - offset) return false;
        std::copy(bytes->begin(), bytes->end(), eeprom.begin() + static_cast<std::ptrdiff_t>(offset));
        return true;
    }
    return false;
}

answer reader_control::set_clock(std::span<const uint8_t> data)
{
    // Each byte holds one decimal digit, not a packed pair. Command 0x24 and the clock key both
    // come through here, and a refusal keeps the old time.
    if (data.size() != clock.size() || std::any_of(data.begin(), data.end(), [](uint8_t d) { return d > 9; }))
        return {status_bad_parameters, {}};
    std::copy(data.begin(), data.end(), clock.begin());
    return {};
}

answer reader_control::eeprom_read(std::span<const uint8_t> data)
{
    if (data.size() != 8) return {status_bad_parameters, {}};
    // Both numbers are held in 64 bits so that their sum cannot wrap: 0xFFFFFFFF + 2 would come
    // out as 1 in 32 bits and pass the range test.
    const uint64_t offset = be32_at(data, 0), length = be32_at(data, 4);
    // A read may end exactly at the last byte, so offset 8190 with length 2 passes and length 3
    // does not.
    if (offset + length > eeprom.size() || length > max_read) return {status_out_of_range, {}};
    const auto first = eeprom.begin() + static_cast<std::ptrdiff_t>(offset);
    return {0, {first, first + static_cast<std::ptrdiff_t>(length)}};
}

answer reader_control::eeprom_write(std::span<const uint8_t> data)
{
    // The first test guarantees the eight header bytes and keeps size - 8 from wrapping. The
    // stated length must then equal the number of bytes that follow the header.
    if (data.size() < 8 || be32_at(data, 4) != data.size() - 8) return {status_bad_parameters, {}};
    const uint64_t offset = be32_at(data, 0), length = data.size() - 8;
    if (offset + length > eeprom.size()) return {status_out_of_range, {}};
    std::copy(data.begin() + 8, data.end(), eeprom.begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
}

// Nothing else here names this object; it exists for its constructor, which is given the factory
// for the module.
static const module_registration registration{
    []() -> std::unique_ptr<card_module> { return std::make_unique<reader_control>(); }};

}  // namespace korvel::sim

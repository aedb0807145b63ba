// Contact CPU card slots of the virtual reader.
#include "contact_cpu_cards.h"

#include <charconv>
#include <string>

namespace korvel::sim {

namespace {

// A T=0 user card and a T=1 SAM, with plausible ATRs.
const std::vector<uint8_t> user_card_atr = {0x3B, 0x68, 0x00, 0x00, 0x00, 0x73,
                                            0xC8, 0x40, 0x12, 0x00, 0x90, 0x00};
const std::vector<uint8_t> sam_atr = {0x3B, 0xD8, 0x18, 0x00, 0x81, 0x31, 0xFE, 0x45, 0x80,
                                      0x31, 0x80, 0x66, 0x40, 0x90, 0xA4, 0x16, 0xFE};

// Takes a whole decimal number from 0 to 255. Empty text, a sign, spaces or trailing characters
// give an empty result, so "1x" is refused as well as "256".
std::optional<uint8_t> parse_choice(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 255) return std::nullopt;
    return static_cast<uint8_t>(value);
}

}  // namespace

// TD1 sits after whichever of TA1, TB1 and TC1 are announced by bits 4 to 6 of byte 1. For
// sam_atr, 0xD8 announces TA1 and TC1, so TD1 is byte 2 + 1 + 0 + 1 = 4, which is 0x81: T=1. The
// user card's 0x68 has bit 7 clear, so there is no TD1 and the card is T=0.
bool atr_announces_t1(std::span<const uint8_t> atr)
{
    if (atr.size() < 3 || !(atr[1] & 0x80)) return false;
    const std::size_t td1 = 2 + ((atr[1] >> 4) & 1) + ((atr[1] >> 5) & 1) + ((atr[1] >> 6) & 1);
    return td1 < atr.size() && (atr[td1] & 0x0F) == 1;
}

// Slots 2 to 4 exist but hold no card: choosing one succeeds, and the reset then answers
// status_no_card. A number with no entry in slots is already refused by choose.
contact_cpu_cards::contact_cpu_cards()
{
    insert(0, user_card_atr);
    insert(1, sam_atr);
    slots[0].apdus.script("0084000008", "A1B2C3D4E5F60718 9000");
    slots[1].apdus.script("0084000004", "5A6B7C8D 9000");
    for (uint8_t choice = 2; choice <= 4; ++choice) slots[choice].present = false;
}

std::string_view contact_cpu_cards::name() const
{
    return "contact_cpu";
}

void contact_cpu_cards::attach(virtual_reader& reader)
{
    reader.on(0x30, [this](std::span<const uint8_t> d) { return choose(d); });
    reader.on(0x31, [this](std::span<const uint8_t> d) { return reset(d); });
    reader.on(0x32, [this](std::span<const uint8_t> d) { return apdu(d); });
}

// A card put in starts unpowered, so apdu refuses it until a reset. Scripted APDUs that the slot
// already holds stay.
void contact_cpu_cards::insert(uint8_t choice, std::vector<uint8_t> atr)
{
    slot& s = slots[choice];
    s.present = true;
    s.powered = false;
    // Must read the ATR before the next line moves it away.
    s.apdus.t0 = !atr_announces_t1(atr);
    s.atr = std::move(atr);
}

// Keys: atr.N = HEX (a card in slot N), empty.N = yes (no card), apdu.N.COMMAND = RESPONSE.
bool contact_cpu_cards::configure(std::string_view key, std::string_view value)
{
    const auto dot = key.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view what = key.substr(0, dot), rest = key.substr(dot + 1);
    const auto second_dot = rest.find('.');
    // For apdu.1.0084000004 the rest is 1.0084000004 and the slot is 1; with no second dot, substr
    // takes the whole rest.
    const auto choice = parse_choice(rest.substr(0, second_dot));
    if (!choice) return false;
    if (what == "atr" && second_dot == std::string_view::npos) {
        auto atr = parse_hex_bytes(value);
        if (!atr) return false;
        insert(*choice, std::move(*atr));
        return true;
    }
    if (what == "empty" && second_dot == std::string_view::npos) {
        slots[*choice].present = value != "yes";
        return value == "yes" || value == "no";
    }
    if (what == "apdu" && second_dot != std::string_view::npos)
        return slots[*choice].apdus.script(rest.substr(second_dot + 1), value);
    return false;
}

contact_cpu_cards::slot* contact_cpu_cards::current()
{
    const auto it = slots.find(chosen);
    return it == slots.end() || !it->second.present ? nullptr : &it->second;
}

answer contact_cpu_cards::choose(std::span<const uint8_t> data)
{
    if (data.size() != 1) return {status_bad_parameters, {}};
    if (!slots.contains(data[0])) return {status_no_such_slot, {}};
    // Changing the choice leaves each slot's power as it was, so a powered SAM can be returned to
    // without another reset.
    chosen = data[0];
    return {};
}

answer contact_cpu_cards::reset(std::span<const uint8_t> data)
{
    if (data.size() != 3) return {status_bad_parameters, {}};
    // Kept before the card is looked for, so the parameters of a reset on an empty slot are
    // recorded too.
    reset_parameters.assign(data.begin(), data.end());
    slot* s = current();
    if (!s) return {status_no_card, {}};
    s->powered = true;
    s->apdus.clear_pending();
    return {0, s->atr};
}

answer contact_cpu_cards::apdu(std::span<const uint8_t> data)
{
    // The second byte must count the bytes after it: 7 bytes in all need a 5 there. The first byte
    // is not examined.
    if (data.size() < 2 || data[1] != data.size() - 2) return {status_bad_parameters, {}};
    slot* s = current();
    if (!s) return {status_no_card, {}};
    if (!s->powered) return {status_not_powered, {}};
    return {0, s->apdus.respond(data.subspan(2))};
}

static const module_registration registration{
    []() -> std::unique_ptr<card_module> { return std::make_unique<contact_cpu_cards>(); }};

}  // namespace korvel::sim

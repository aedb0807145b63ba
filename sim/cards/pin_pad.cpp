// The PIN pad of the virtual reader.
#include "pin_pad.h"

namespace korvel::sim {

std::string_view pin_pad::name() const
{
    return "pin_pad";
}

void pin_pad::attach(virtual_reader& reader)
{
    reader.on(0x38, [this](std::span<const uint8_t> data) { return read(data); });
}

void pin_pad::queue_entry(std::string_view typed, uint32_t seconds)
{
    entries.push({typed.begin(), typed.end()}, seconds);
}

// Key: entry = TYPED or TYPED|SECONDS, one queued entry a line.
bool pin_pad::configure(std::string_view key, std::string_view value)
{
    if (key != "entry") return false;
    // A bar always separates, so the typed text cannot contain one. split_bars returns at least
    // one part, which makes parts[0] valid even for an empty value.
    const auto parts = split_bars(value);
    if (parts.size() > 2) return false;
    std::optional<uint32_t> seconds = 0;
    if (parts.size() == 2) seconds = parse_seconds(parts[1]);
    if (!seconds) return false;
    queue_entry(parts[0], *seconds);
    return true;
}

answer pin_pad::read(std::span<const uint8_t> data)
{
    if (data.size() != 1) return {status_bad_data, {}};
    // An entry "1234|5" is answered when the waiting byte is 5 or more; with 4 it is dropped. An
    // empty entry that comes in time succeeds with no bytes, unlike a missing one.
    auto typed = entries.take(data[0]);
    if (!typed) return {status_no_entry, {}};
    return {0, std::move(*typed)};
}

static const module_registration registration{
    []() -> std::unique_ptr<card_module> { return std::make_unique<pin_pad>(); }};

}  // namespace korvel::sim

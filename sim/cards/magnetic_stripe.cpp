// The magnetic-stripe reader of the virtual reader.
#include "magnetic_stripe.h"

#include <charconv>
#include <stdexcept>

namespace korvel::sim {

namespace {

constexpr std::size_t max_track = 255;

std::vector<uint8_t> track_bytes(std::string_view text)
{
    if (text.size() > max_track) throw std::invalid_argument("a track holds at most 255 bytes");
    return {text.begin(), text.end()};
}

}  // namespace

// The parts are views into the caller's text, so that text must outlive them. Empty parts are
// kept: "a||b" gives "a", "" and "b", and an empty text gives one empty part, so the result has at
// least one element.
std::vector<std::string_view> split_bars(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto bar = text.find('|');
        parts.push_back(text.substr(0, bar));
        if (bar == std::string_view::npos) return parts;
        text.remove_prefix(bar + 1);
    }
}

std::optional<uint32_t> parse_seconds(std::string_view text)
{
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping before the end rejects text such as "5s". "-1" fails because the value is unsigned,
    // and 4294967296 because it overflows 32 bits.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view magnetic_stripe::name() const
{
    return "magnetic_stripe";
}

void magnetic_stripe::attach(virtual_reader& reader)
{
    reader.on(0x36, [this](std::span<const uint8_t> data) { return read(data); });
}

void magnetic_stripe::queue_swipe(std::string_view track1, std::string_view track2, std::string_view track3,
                                  uint32_t seconds)
{
    swipes.push({track_bytes(track1), track_bytes(track2), track_bytes(track3)}, seconds);
}

// Key: swipe = TRACK1|TRACK2|TRACK3 or TRACK1|TRACK2|TRACK3|SECONDS, one queued swipe a line.
bool magnetic_stripe::configure(std::string_view key, std::string_view value)
{
    if (key != "swipe") return false;
    const auto parts = split_bars(value);
    if (parts.size() != 3 && parts.size() != 4) return false;
    std::optional<uint32_t> seconds = 0;
    if (parts.size() == 4) seconds = parse_seconds(parts[3]);
    if (!seconds) return false;
    // queue_swipe throws on a longer track; checking first turns a bad setting into a plain false
    // with nothing queued.
    for (std::size_t i = 0; i < 3; ++i)
        if (parts[i].size() > max_track) return false;
    queue_swipe(parts[0], parts[1], parts[2], *seconds);
    return true;
}

answer magnetic_stripe::read(std::span<const uint8_t> data)
{
    if (data.size() != 1) return {status_bad_data, {}};
    // A swipe set for 5 seconds is taken when the waiting byte is 5. With 4 it is removed and
    // lost, so the next command meets the swipe queued after it.
    const auto swipe = swipes.take(data[0]);
    if (!swipe) return {status_no_swipe, {}};
    answer a;
    // Tracks "AB", "" and "C" give 02 41 42 00 01 43. An empty track still adds its zero length,
    // which keeps the later tracks in their places.
    for (const auto& track : *swipe) {
        a.data.push_back(static_cast<uint8_t>(track.size()));
        a.data.insert(a.data.end(), track.begin(), track.end());
    }
    return a;
}

static const module_registration registration{
    []() -> std::unique_ptr<card_module> { return std::make_unique<magnetic_stripe>(); }};

}  // namespace korvel::sim

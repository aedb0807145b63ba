#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "virtual_reader.h"

namespace korvel::sim {

// What the card holder does while the reader waits, in order: each action comes `seconds` after
// the reader starts waiting. The virtual reader answers at once instead of waiting in real time.
template <class Action>
class holder_queue {
public:
    void push(Action action, uint32_t seconds = 0) { entries_.push_back({std::move(action), seconds}); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }
    // The next action when it comes within the waiting time; one that comes later is missed and
    // dropped, as a card swiped after the reader gave up.
    std::optional<Action> take(uint8_t wait_seconds)
    {
        if (entries_.empty()) return std::nullopt;
        auto next = std::move(entries_.front());
        entries_.pop_front();
        if (next.seconds > wait_seconds) return std::nullopt;
        return std::move(next.action);
    }

private:
    struct entry {
        Action action;
        uint32_t seconds;
    };
    std::deque<entry> entries_;
};

// Splits "a|b|c" at the bars.
std::vector<std::string_view> split_bars(std::string_view text);
// A whole decimal number of seconds.
std::optional<uint32_t> parse_seconds(std::string_view text);

// The magnetic-stripe reader: 0x36 with the waiting time waits for the next queued swipe and
// answers its three tracks, each as a length byte and the track's bytes.
class magnetic_stripe final : public card_module {
public:
    static constexpr uint8_t status_bad_data = 0x02;  // the command's data is not one byte
    static constexpr uint8_t status_no_swipe = 0x31;  // no card swiped within the waiting time

    using tracks = std::array<std::vector<uint8_t>, 3>;

    std::string_view name() const override;
    void attach(virtual_reader& reader) override;
    bool configure(std::string_view key, std::string_view value) override;

    // Queues a swipe `seconds` after the reader starts waiting; a track holds at most 255 bytes.
    void queue_swipe(std::string_view track1, std::string_view track2, std::string_view track3,
                     uint32_t seconds = 0);

    holder_queue<tracks> swipes;

private:
    answer read(std::span<const uint8_t> data);
};

}  // namespace korvel::sim

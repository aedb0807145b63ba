// Terminal settings of the virtual reader: kept as the bytes set and answered unchanged.
#include "terminal_settings.h"

#include <algorithm>
#include <string>

#include "apdu_script.h"

namespace korvel::sim {

namespace {

struct setting {
    uint8_t set_code;
    std::vector<uint8_t> terminal_settings::*value;
    std::size_t length;  // 0: an address pair of any length
};

// The order matters: configure() refers to the first four entries by index. The code after each
// set_code is taken by the matching read command, so a new entry needs both codes free.
constexpr setting settings[] = {
    {0xF0, &terminal_settings::reader_number, 2}, {0xF2, &terminal_settings::status_date, 2},
    {0xF4, &terminal_settings::link_times, 1},    {0xF6, &terminal_settings::date_time, 7},
    {0xF8, &terminal_settings::address_pair, 0},
};

bool fits(const setting& s, std::span<const uint8_t> data)
{
    return s.length ? data.size() == s.length : is_counted_pair(data);
}

void append_counted(std::vector<uint8_t>& out, std::string_view text)
{
    // The count has to fit in one byte, so a longer text is cut to 255 bytes.
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// The text of one half of the address pair (0 or 1).
std::string_view counted_text(const std::vector<uint8_t>& pair, int which)
{
    // Without this test a malformed pair could send the reads below past the end; it yields an
    // empty text instead.
    if (!is_counted_pair(pair)) return {};
    const std::size_t second_at = 1u + pair[0];
    const std::size_t at = which == 0 ? 0 : second_at;
    // The view points into pair and is valid only while that vector is unchanged.
    return {reinterpret_cast<const char*>(pair.data()) + at + 1, pair[at]};
}

}  // namespace

std::vector<uint8_t> counted_pair(std::string_view first, std::string_view second)
{
    std::vector<uint8_t> out;
    append_counted(out, first);
    append_counted(out, second);
    return out;
}

bool is_counted_pair(std::span<const uint8_t> data)
{
    if (data.empty()) return false;
    // The second count sits right after the first text. For 02 61 62 01 63 it is at index 3, and 3
    // + 1 + 1 = 5 matches the size.
    const std::size_t second_at = 1u + data[0];
    // The left test must come first, since it makes data[second_at] readable. Equality also
    // refuses extra bytes at the end. Two empty texts, 00 00, are a valid pair.
    return second_at < data.size() && data.size() == second_at + 1 + data[second_at];
}

std::string_view terminal_settings::name() const
{
    return "terminal";
}

void terminal_settings::attach(virtual_reader& reader)
{
    for (const setting& s : settings) {
        // The lambda holds a reference to the table entry, which is sound because settings has
        // static storage and outlives the handlers.
        reader.on(s.set_code, [this, &s](std::span<const uint8_t> data) {
            if (!fits(s, data)) return answer{status_bad_length, {}};
            (this->*s.value).assign(data.begin(), data.end());
            return answer{};
        });
        reader.on(s.set_code + 1, [this, &s](std::span<const uint8_t>) { return answer{0, this->*s.value}; });
    }
}

// Keys: reader_number, status_date, link_times, date_time = HEX of the setting's bytes;
// address, address_second = TEXT (the two halves of the address pair).
bool terminal_settings::configure(std::string_view key, std::string_view value)
{
    if (key == "address" || key == "address_second") {
        // Refused here because append_counted would silently cut the text.
        if (value.size() > 255) return false;
        const bool first = key == "address";
        // The other half is copied into a string, not kept as a view, because address_pair is
        // replaced on the next line.
        const std::string keep(counted_text(address_pair, first ? 1 : 0));
        address_pair = first ? counted_pair(value, keep) : counted_pair(keep, value);
        return true;
    }
    // The address pair is absent because it is configured as text, one half at a time, above.
    const std::pair<std::string_view, const setting*> keys[] = {{"reader_number", &settings[0]},
                                                                {"status_date", &settings[1]},
                                                                {"link_times", &settings[2]},
                                                                {"date_time", &settings[3]}};
    for (const auto& [name, s] : keys) {
        if (key != name) continue;
        const auto bytes = parse_hex_bytes(value);
        // The same length rule applies as for the set command, so configuration cannot store a
        // value that the command would refuse.
        if (!bytes || !fits(*s, *bytes)) return false;
        this->*(s->value) = *bytes;
        return true;
    }
    return false;
}

static const module_registration registration{
    []() -> std::unique_ptr<card_module> { return std::make_unique<terminal_settings>(); }};

}  // namespace korvel::sim

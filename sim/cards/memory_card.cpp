/*
 * Turns raw command parameters and card-file text into checked values for the virtual memory
 * cards, and guards their handlers and PSC. Parsers answer nothing or false on malformed input,
 * and the setters built on them change their target only after the whole text has passed. Command
 * ranges are checked here for shape alone; comparing them with a card's size is left to
 * range::within.
 */
#include "memory_card.h"

#include <algorithm>
#include <charconv>

#include "apdu_script.h"
#include "byte_order.h"

namespace korvel::sim::memory_card {

namespace {

std::optional<bool> parse_yes_no(std::string_view text)
{
    if (text == "yes") return true;
    if (text == "no") return false;
    return std::nullopt;
}

}  // namespace

// The flag is captured by reference and tested at each command, so a change of card state takes
// effect without registering again. The flag must therefore outlive the handler.
void on_card(virtual_reader& reader, uint8_t code, const bool& present, handler h)
{
    reader.on(code, [&present, h = std::move(h)](std::span<const uint8_t> d) {
        return present ? h(d) : refuse(status_no_card);
    });
}

std::optional<range> parse_range(std::span<const uint8_t> parameters, bool has_flag, bool with_data)
{
    const std::size_t block = has_flag ? 9 : 8;
    if (parameters.size() < block) return std::nullopt;
    range r;
    // Addresses are signed on the wire: the library widens a negative 16-bit address.
    r.start = static_cast<int32_t>(be32_at(parameters));
    r.count = static_cast<int32_t>(be32_at(parameters, 4));
    if (has_flag) r.flag = parameters[8];
    r.data = parameters.subspan(block);
    // A negative count expects no data and passes here, keeping its sign so that range::within can
    // refuse it. A write with count 4 needs exactly four bytes after the block.
    const std::size_t expected = with_data && r.count > 0 ? static_cast<std::size_t>(r.count) : 0;
    if (r.data.size() != expected) return std::nullopt;
    return r;
}

answer security::present(std::span<const uint8_t> given, std::span<const uint8_t> psc)
{
    // Cleared before any check, so a failed or locked presentation also closes a card that an
    // earlier one had opened.
    presented = false;
    if (error_counter == 0) return refuse(status_locked);
    // The chip spends a try before it compares, so pulling the card in between does not help.
    error_counter = static_cast<uint8_t>(error_counter & (error_counter - 1));
    if (!std::ranges::equal(given, psc)) return refuse(status_wrong_psc);
    error_counter = full_counter;
    presented = true;
    return {};
}

std::optional<long> parse_number(std::string_view text, long lo, long hi)
{
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < lo || value > hi)
        return std::nullopt;
    return value;
}

std::optional<std::pair<long, long>> parse_address_range(std::string_view text, long size)
{
    const auto dash = text.find('-');
    const auto from = parse_number(text.substr(0, dash), 0, size - 1);
    // A single address becomes a range of one: "5" gives 5 to 5, while "16-31" gives both ends,
    // inclusive.
    const auto to = dash == std::string_view::npos ? from : parse_number(text.substr(dash + 1), 0, size - 1);
    if (!from || !to || *to < *from) return std::nullopt;
    return std::pair{*from, *to};
}

bool load_memory(std::span<uint8_t> memory, std::string_view hex)
{
    const auto bytes = parse_hex_bytes(hex);
    if (!bytes || bytes->size() > memory.size()) return false;
    std::ranges::copy(*bytes, memory.begin());
    return true;
}

bool set_bytes(std::span<uint8_t> target, std::string_view hex)
{
    const auto bytes = parse_hex_bytes(hex);
    if (!bytes || bytes->size() != target.size()) return false;
    std::ranges::copy(*bytes, target.begin());
    return true;
}

bool set_yes_no(bool& target, std::string_view text)
{
    const auto yes = parse_yes_no(text);
    if (yes) target = *yes;
    return yes.has_value();
}

}  // namespace korvel::sim::memory_card

// The virtual SLE4442 card.
#include "sle4442.h"

#include <algorithm>

namespace korvel::sim {

using namespace memory_card;

namespace {

// reset() takes both the bytes and the number of locked positions from this array, so the two
// cannot drift apart.
constexpr std::array<uint8_t, 4> atr_header{0xA2, 0x13, 0x10, 0x91};

// Main-memory address fields: address, length (2 bytes, high first).
struct main_range {
    std::size_t address = 0;
    std::size_t length = 0;
};

// Reads only the three header bytes: 05 00 10 gives address 5 and length 16. Neither the total
// size nor the memory bounds are checked here; read() and write() do that.
std::optional<main_range> parse_main_range(std::span<const uint8_t> d)
{
    if (d.size() < 3) return std::nullopt;
    return main_range{d[0], static_cast<std::size_t>(d[1] << 8 | d[2])};
}

}  // namespace

sle4442_card::sle4442_card()
{
    reset();
}

void sle4442_card::reset()
{
    present = true;
    memory.fill(0xFF);
    // The header has to be copied after the fill, which would overwrite it. The locks below follow
    // the same order.
    std::ranges::copy(atr_header, memory.begin());
    locked.fill(false);
    std::fill_n(locked.begin(), atr_header.size(), true);
    psc = {0xFF, 0xFF, 0xFF};
    // Three set bits stand for the three tries.
    security = memory_card::security{0x07};
}

std::string_view sle4442_card::name() const
{
    return "sle4442";
}

void sle4442_card::attach(virtual_reader& reader)
{
    // Commands 0xA0 and 0xA2 withdraw the presented PSC, so writes are refused until 0xA9 succeeds
    // again. Memory, locks and the error counter are untouched.
    const auto power = [this](std::span<const uint8_t>) {
        security.presented = false;
        return answer{};
    };
    on_card(reader, 0xA0, present, power);
    on_card(reader, 0xA1, present, [](std::span<const uint8_t>) { return answer{}; });
    on_card(reader, 0xA2, present, power);
    on_card(reader, 0xA3, present, [this](std::span<const uint8_t> d) { return read(d); });
    on_card(reader, 0xA4, present, [this](std::span<const uint8_t> d) { return write(d); });
    on_card(reader, 0xA5, present, [this](std::span<const uint8_t> d) { return read_protection(d); });
    on_card(reader, 0xA6, present, [this](std::span<const uint8_t> d) { return write_protection(d); });
    on_card(reader, 0xA7, present, [this](std::span<const uint8_t>) { return read_security(); });
    on_card(reader, 0xA8, present, [this](std::span<const uint8_t> d) { return change_psc(d); });
    on_card(reader, 0xA9, present, [this](std::span<const uint8_t> d) {
        return d.size() == psc.size() ? security.present(d, psc) : refuse(status_bad_parameters);
    });
}

answer sle4442_card::read(std::span<const uint8_t> d) const
{
    const auto r = parse_main_range(d);
    if (!r || d.size() != 3) return refuse(status_bad_parameters);
    // The sum is taken as size_t and cannot wrap, even for 255 + 65535. Address 0xF0 with length
    // 0x10 ends exactly at 256 and passes; length 0x11 is refused.
    if (r->address + r->length > memory_size) return refuse(status_out_of_range);
    const auto from = memory.begin() + static_cast<std::ptrdiff_t>(r->address);
    return {0, {from, from + static_cast<std::ptrdiff_t>(r->length)}};
}

answer sle4442_card::write(std::span<const uint8_t> d)
{
    const auto r = parse_main_range(d);
    // The stated length must match the bytes that follow the header. The loop below relies on this
    // when it reads d[3 + i].
    if (!r || d.size() != 3 + r->length) return refuse(status_bad_parameters);
    if (r->address + r->length > memory_size) return refuse(status_out_of_range);
    // Checked last, so bad parameters and ranges are reported even when the PSC has not been
    // presented.
    if (!security.presented) return refuse(status_psc_not_presented);
    // A locked byte keeps its value; the chip does not report it.
    for (std::size_t i = 0; i < r->length; ++i) {
        const std::size_t a = r->address + i;
        // Only the first 32 bytes have a lock entry. The address test must come first, since it
        // keeps locked from being indexed past its end.
        if (a >= protection_size || !locked[a]) memory[a] = d[3 + i];
    }
    return {};
}

answer sle4442_card::read_protection(std::span<const uint8_t> d) const
{
    if (d.size() != 2) return refuse(status_bad_parameters);
    // Start 30 with count 2 ends at 32 and passes; count 3 is refused.
    if (std::size_t{d[0]} + d[1] > protection_size) return refuse(status_out_of_range);
    // As the chip reads them: 1 while the byte can be written, 0 once it is locked.
    answer a;
    // Each protection bit takes a whole answer byte, so a count of 32 gives 32 bytes.
    for (std::size_t i = d[0]; i < std::size_t{d[0]} + d[1]; ++i) a.data.push_back(locked[i] ? 0x00 : 0x01);
    return a;
}

answer sle4442_card::write_protection(std::span<const uint8_t> d)
{
    // The first test makes sure d[1] exists before the second uses it as the count of comparison
    // bytes.
    if (d.size() < 2 || d.size() != 2u + d[1]) return refuse(status_bad_parameters);
    if (std::size_t{d[0]} + d[1] > protection_size) return refuse(status_out_of_range);
    if (!security.presented) return refuse(status_psc_not_presented);
    // The chip locks a byte only when the data given for it equal what the byte holds.
    for (std::size_t i = 0; i < d[1]; ++i) {
        const std::size_t a = d[0] + i;
        // Bytes are judged one at a time: if memory holds A2 13 and the data are A2 14, only the
        // first is locked. A mismatch is passed over and the command still succeeds. Memory itself
        // does not change.
        if (memory[a] == d[2 + i]) locked[a] = true;
    }
    return {};
}

answer sle4442_card::read_security() const
{
    // The PSC reads as zeros until it has been presented.
    answer a{0, {security.error_counter, 0, 0, 0}};
    // The answer has four bytes either way, the counter and then three for the PSC. They already
    // exist when the copy runs, so it overwrites the zeros without growing the vector.
    if (security.presented) std::ranges::copy(psc, a.data.begin() + 1);
    return a;
}

answer sle4442_card::change_psc(std::span<const uint8_t> d)
{
    if (d.size() != psc.size()) return refuse(status_bad_parameters);
    if (!security.presented) return refuse(status_psc_not_presented);
    // The PSC is kept apart from main memory and has no locks, so all three bytes are replaced.
    // The new value is what the next 0xA9 is compared with.
    std::ranges::copy(d, psc.begin());
    return {};
}

// Keys: present = yes|no, memory = HEX (from address 0), psc = 6 hex digits, error_counter =
// 0..7 (the counter bits), locked = FROM-TO (bytes 0 to 31).
bool sle4442_card::configure(std::string_view key, std::string_view value)
{
    if (key == "present") return set_yes_no(present, value);
    if (key == "memory") return load_memory(memory, value);
    if (key == "psc") return set_bytes(psc, value);
    if (key == "error_counter") {
        // The upper limit comes from the security object, so the counter cannot be set above its
        // full value. A failed parse leaves it unchanged.
        const auto n = memory_card::parse_number(value, 0, security.full_counter);
        if (n) security.error_counter = static_cast<uint8_t>(*n);
        return n.has_value();
    }
    if (key == "locked") {
        const auto r = parse_address_range(value, protection_size);
        // Both ends are included, hence the + 1. This only adds locks; the header bytes locked by
        // reset() stay locked.
        if (r) std::fill(locked.begin() + r->first, locked.begin() + r->second + 1, true);
        return r.has_value();
    }
    return false;
}

static const module_registration registration{
    []() -> std::unique_ptr<card_module> { return std::make_unique<sle4442_card>(); }};

}  // namespace korvel::sim

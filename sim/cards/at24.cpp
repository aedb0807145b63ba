// The virtual AT24Cxx card. Both command pairs address the chip linearly; a range beyond the
// chip's size is refused as a whole.
#include "at24.h"

#include <algorithm>

namespace korvel::sim {

using namespace memory_card;

namespace {

bool valid_size(long bytes)
{
    return bytes >= 128 && bytes <= 8192 && (bytes & (bytes - 1)) == 0;
}

}  // namespace

at24_card::at24_card()
{
    reset();
}

void at24_card::reset()
{
    present = true;
    write_protect = false;
    set_size(8192);
}

void at24_card::set_size(std::size_t bytes)
{
    memory.assign(bytes, 0xFF);
}

std::string_view at24_card::name() const
{
    return "at24";
}

void at24_card::attach(virtual_reader& reader)
{
    const auto nothing = [](std::span<const uint8_t>) { return answer{}; };
    for (const uint8_t code : {0x80, 0x81, 0x82}) on_card(reader, code, present, nothing);
    for (const uint8_t code : {0x83, 0x85})
        on_card(reader, code, present, [this](std::span<const uint8_t> d) { return read(d); });
    for (const uint8_t code : {0x84, 0x86})
        on_card(reader, code, present, [this](std::span<const uint8_t> d) { return write(d); });
}

answer at24_card::read(std::span<const uint8_t> d) const
{
    const auto r = parse_range(d, false, false);
    if (!r) return refuse(status_bad_parameters);
    if (!r->within(memory.size())) return refuse(status_out_of_range);
    const auto from = memory.begin() + r->start;
    return {0, {from, from + r->count}};
}

answer at24_card::write(std::span<const uint8_t> d)
{
    const auto r = parse_range(d, false, true);
    if (!r) return refuse(status_bad_parameters);
    if (!r->within(memory.size())) return refuse(status_out_of_range);
    // With write protect the chip acknowledges the data and keeps its old contents.
    if (!write_protect) std::ranges::copy(r->data, memory.begin() + r->start);
    return {};
}

// Keys: present = yes|no, size = 128|256|...|8192 (bytes; AT24C01 to AT24C64), memory = HEX (from
// address 0, after size), write_protect = yes|no.
bool at24_card::configure(std::string_view key, std::string_view value)
{
    if (key == "present") return set_yes_no(present, value);
    if (key == "write_protect") return set_yes_no(write_protect, value);
    if (key == "memory") return load_memory(memory, value);
    if (key == "size") {
        const auto n = memory_card::parse_number(value, 0, 8192);
        if (!n || !valid_size(*n)) return false;
        set_size(static_cast<std::size_t>(*n));
        return true;
    }
    return false;
}

static const module_registration registration{
    []() -> std::unique_ptr<card_module> { return std::make_unique<at24_card>(); }};

}  // namespace korvel::sim

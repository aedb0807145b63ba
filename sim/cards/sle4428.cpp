// The virtual SLE4428 card.
#include "sle4428.h"

#include <algorithm>

namespace korvel::sim {

using namespace memory_card;

sle4428_card::sle4428_card()
{
    reset();
}

void sle4428_card::reset()
{
    present = true;
    // This also sets the PSC to FF FF, because psc() is a view of the last two bytes of memory and
    // not a separate copy.
    memory.fill(0xFF);
    locked.fill(false);
    // The counter holds one bit for each try, so eight set bits stand for eight tries.
    security = memory_card::security{0xFF};
}

std::string_view sle4428_card::name() const
{
    return "sle4428";
}

void sle4428_card::attach(virtual_reader& reader)
{
    // Commands 0x90 and 0x92 both end the PSC's presentation, so 0x97 must succeed again before a
    // write. Memory, locks and the error counter are kept.
    const auto power = [this](std::span<const uint8_t>) {
        security.presented = false;
        return answer{};
    };
    on_card(reader, 0x90, present, power);
    on_card(reader, 0x91, present, [](std::span<const uint8_t>) { return answer{}; });
    on_card(reader, 0x92, present, power);
    on_card(reader, 0x93, present, [this](std::span<const uint8_t> d) { return read(d); });
    on_card(reader, 0x94, present, [this](std::span<const uint8_t> d) { return write(d); });
    on_card(reader, 0x95, present, [this](std::span<const uint8_t>) {
        return answer{0, {security.error_counter}};
    });
    on_card(reader, 0x96, present, [this](std::span<const uint8_t> d) { return change_psc(d); });
    on_card(reader, 0x97, present, [this](std::span<const uint8_t> d) {
        // The size is checked before the comparison, so data of the wrong length never reach it.
        // psc() looks into memory at the time of the call, so a changed PSC counts from the next
        // presentation.
        return d.size() == 2 ? security.present(d, psc()) : refuse(status_bad_parameters);
    });
}

answer sle4428_card::read(std::span<const uint8_t> d) const
{
    const auto r = parse_range(d, true, false);
    // Flag 0 asks for the stored bytes and flag 1 for the protection bits. The empty result is
    // ruled out first because r is dereferenced from here on.
    if (!r || r->flag > 1) return refuse(status_bad_parameters);
    if (!r->within(memory_size)) return refuse(status_out_of_range);
    answer a;
    for (auto i = r->start; i < r->start + r->count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (r->flag == 1) {
            // As the chip reads them: 1 while the byte can be written, 0 once it is locked.
            a.data.push_back(locked[at] ? 0x00 : 0x01);
        } else {
            // The PSC reads as zeros until it has been presented.
            const bool hidden = at >= psc_address && !security.presented;
            // The test is made for each address, so a read may run into the PSC: four bytes from
            // 1020 give two stored bytes and then 00 00 while the PSC is not presented.
            a.data.push_back(hidden ? 0x00 : memory[at]);
        }
    }
    return a;
}

void sle4428_card::store(std::size_t address, uint8_t value, bool lock)
{
    // A locked byte keeps its value; the chip does not report it.
    if (locked[address]) return;
    memory[address] = value;
    // The byte is known to be unlocked here, so this can set a lock but not lift one. Within the
    // card's own methods only reset() clears locks.
    locked[address] = lock;
}

answer sle4428_card::write(std::span<const uint8_t> d)
{
    const auto r = parse_range(d, true, true);
    if (!r || r->flag > 1) return refuse(status_bad_parameters);
    if (!r->within(memory_size)) return refuse(status_out_of_range);
    // This comes after the parameter and range checks, so a malformed write reports its own status
    // even without the PSC. Nothing is stored until all three have passed.
    if (!security.presented) return refuse(status_psc_not_presented);
    for (std::size_t i = 0; i < r->data.size(); ++i)
        store(static_cast<std::size_t>(r->start) + i, r->data[i], r->flag == 1);
    return {};
}

answer sle4428_card::change_psc(std::span<const uint8_t> d)
{
    if (d.size() != 2) return refuse(status_bad_parameters);
    if (!security.presented) return refuse(status_psc_not_presented);
    // Going through store() means that a locked PSC byte keeps its old value while the command
    // still succeeds.
    store(psc_address, d[0], false);
    store(psc_address + 1, d[1], false);
    return {};
}

// Keys: present = yes|no, memory = HEX (from address 0), psc = 4 hex digits, error_counter =
// 0..255 (the counter bits), locked = FROM-TO.
bool sle4428_card::configure(std::string_view key, std::string_view value)
{
    if (key == "present") return set_yes_no(present, value);
    // Since the PSC lies in this array, an image that reaches address 1022 sets it as well.
    if (key == "memory") return load_memory(memory, value);
    if (key == "psc") return set_bytes(psc(), value);
    if (key == "error_counter") {
        const auto n = memory_card::parse_number(value, 0, 0xFF);
        // A value that does not parse or is out of range leaves the counter as it was.
        if (n) security.error_counter = static_cast<uint8_t>(*n);
        return n.has_value();
    }
    if (key == "locked") {
        const auto r = parse_address_range(value, memory_size);
        // The second address is included, hence the + 1: 10 to 20 locks eleven bytes. Locks from
        // earlier calls stay set.
        if (r) std::fill(locked.begin() + r->first, locked.begin() + r->second + 1, true);
        return r.has_value();
    }
    return false;
}

static const module_registration registration{
    []() -> std::unique_ptr<card_module> { return std::make_unique<sle4428_card>(); }};

}  // namespace korvel::sim

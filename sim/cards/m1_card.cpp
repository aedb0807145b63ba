// The virtual reader's M1 card: activation, keys, authentication, blocks and value blocks.
#include "m1_card.h"

#include <algorithm>
#include <charconv>

#include "apdu_script.h"
#include "byte_order.h"

namespace korvel::sim {

namespace {

constexpr uint8_t request_idle = 0;  // wakes idle cards only
constexpr uint8_t request_all = 1;   // wakes halted cards too
constexpr uint8_t key_b_mode_bit = 0x04;
constexpr uint8_t sak_complete = 0x08;
constexpr uint8_t sak_cascade = 0x04;
constexpr m1_card::key transport_key = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

answer status(uint8_t s)
{
    return {s, {}};
}

// The card's value-block layout: value, inverted value, value (little-endian), then the address
// byte, inverted, plain, inverted.
m1_card::block value_block(uint32_t value, uint8_t address)
{
    // For value 100 at address 5: 64 00 00 00, 9B FF FF FF, 64 00 00 00, 05 FA 05 FA.
    m1_card::block b{};
    put_le32(&b[0], value);
    put_le32(&b[4], ~value);
    put_le32(&b[8], value);
    b[12] = address;
    b[13] = static_cast<uint8_t>(~address);
    b[14] = address;
    b[15] = static_cast<uint8_t>(~address);
    return b;
}

// Gives the value only when its three copies and the four address bytes agree. A block of zeros is
// refused, since its inverted copy would have to be FF FF FF FF.
std::optional<uint32_t> value_of(const m1_card::block& b)
{
    const uint32_t v = le32_at(&b[0]);
    if (le32_at(&b[4]) != ~v || le32_at(&b[8]) != v) return std::nullopt;
    if (b[13] != static_cast<uint8_t>(~b[12]) || b[14] != b[12] || b[15] != b[13]) return std::nullopt;
    return v;
}

template <std::size_t N>
std::optional<std::array<uint8_t, N>> fixed_hex(std::string_view text)
{
    const auto bytes = parse_hex_bytes(text);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// The number after the prefix, from 0 to limit - 1: "block.7" with prefix "block." gives 7.
// from_chars reads a minus sign for an int, hence the test for negative values, and the end test
// refuses "block.7x".
std::optional<int> index_after(std::string_view key, std::string_view prefix, int limit)
{
    if (!key.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = key.substr(prefix.size());
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || value < 0 || value >= limit)
        return std::nullopt;
    return value;
}

}  // namespace

m1_card::m1_card()
{
    reset_card();
}

std::string_view m1_card::name() const
{
    return "m1";
}

// Zeroes the blocks, rebuilds the trailers and block 0, and ends the session. uid, uid_level2,
// present and loaded_keys keep their values.
void m1_card::reset_card()
{
    blocks = {};
    for (int sector = 0; sector < sector_count; ++sector) {
        set_key_a(sector, transport_key);
        set_key_b(sector, transport_key);
        // Access bits of a transport-state trailer.
        auto& trailer = blocks[static_cast<std::size_t>(sector * 4 + 3)];
        trailer[6] = 0xFF;
        trailer[7] = 0x07;
        trailer[8] = 0x80;
        trailer[9] = 0x69;
    }
    auto& manufacturer = blocks[0];
    std::copy(uid.begin(), uid.end(), manufacturer.begin());
    // Check byte over the serial number: the XOR of all five bytes is zero.
    manufacturer[4] = static_cast<uint8_t>(uid[0] ^ uid[1] ^ uid[2] ^ uid[3]);
    manufacturer[5] = sak_complete;
    manufacturer[6] = 0x04;
    state = card_state::idle;
    level1_selected = false;
    authenticated_sector.reset();
}

// A sector's trailer is its fourth block: sector 2 has it at 2 * 4 + 3 = 11. authenticate compares
// with these bytes, so a write to the trailer changes the key it accepts.
void m1_card::set_key_a(int sector, const key& k)
{
    std::copy(k.begin(), k.end(), blocks[static_cast<std::size_t>(sector * 4 + 3)].begin());
}

void m1_card::set_key_b(int sector, const key& k)
{
    std::copy(k.begin(), k.end(), blocks[static_cast<std::size_t>(sector * 4 + 3)].begin() + 10);
}

// The address goes into the block's last four bytes as well as choosing the block. It is not
// checked here, so the caller must pass one from 0 to block_count - 1.
void m1_card::set_value(int address, uint32_t value)
{
    blocks[static_cast<std::size_t>(address)] = value_block(value, static_cast<uint8_t>(address));
}

void m1_card::attach(virtual_reader& reader)
{
    reader.on(0x42, [this](std::span<const uint8_t> d) { return request(d); });
    reader.on(0x43, [this](std::span<const uint8_t> d) { return anticoll(d); });
    reader.on(0x44, [this](std::span<const uint8_t> d) { return select(d); });
    reader.on(0x45, [this](std::span<const uint8_t> d) { return load_key(d); });
    reader.on(0x46, [this](std::span<const uint8_t> d) -> answer {
        if (d.size() != 2) return status(status_bad_parameters);
        if (d[1] >= sector_count) return status(status_bad_address);
        // The key is found by mode and sector together, so one loaded with mode 0x04 is not found
        // by a 0x46 with mode 0x00.
        const auto it = loaded_keys.find({d[0], d[1]});
        if (it == loaded_keys.end()) return status(status_no_key);
        return authenticate(d[0], d[1], it->second);
    });
    // Brings its key along and leaves loaded_keys alone. It names a block, not a sector: block 13
    // belongs to sector 13 / 4 = 3.
    reader.on(0x4F, [this](std::span<const uint8_t> d) -> answer {
        if (d.size() != 8) return status(status_bad_parameters);
        if (d[1] >= block_count) return status(status_bad_address);
        key k;
        std::copy(d.begin() + 2, d.end(), k.begin());
        return authenticate(d[0], d[1] / 4, k);
    });
    reader.on(0x47, [this](std::span<const uint8_t> d) { return halt(d); });
    reader.on(0x48, [this](std::span<const uint8_t> d) { return read(d); });
    reader.on(0x49, [this](std::span<const uint8_t> d) { return write(d); });
    reader.on(0x4A, [this](std::span<const uint8_t> d) { return init_value(d); });
    reader.on(0x4B, [this](std::span<const uint8_t> d) { return change_value(d, true); });
    reader.on(0x4C, [this](std::span<const uint8_t> d) { return change_value(d, false); });
    reader.on(0x4D, [this](std::span<const uint8_t> d) { return read_value(d); });
    reader.on(0x4E, [this](std::span<const uint8_t> d) { return backup(d); });
}

// Keys: present = yes|no, uid = 4 bytes hex, uid2 = 4 bytes hex (second cascade level),
// block.N = 16 bytes hex, value.N = a number (a value block), key_a.S / key_b.S = 6 bytes hex.
bool m1_card::configure(std::string_view name, std::string_view value)
{
    if (name == "present") {
        present = value == "yes";
        return value == "yes" || value == "no";
    }
    if (name == "uid" || name == "uid2") {
        const auto s = fixed_hex<4>(value);
        if (!s) return false;
        if (name == "uid") {
            uid = *s;
            // Block 0 holds the serial number and its check byte too, so both follow the new uid.
            std::copy(uid.begin(), uid.end(), blocks[0].begin());
            blocks[0][4] = static_cast<uint8_t>(uid[0] ^ uid[1] ^ uid[2] ^ uid[3]);
        } else {
            uid_level2 = *s;
        }
        return true;
    }
    if (const auto n = index_after(name, "block.", block_count)) {
        const auto b = fixed_hex<16>(value);
        if (!b) return false;
        blocks[static_cast<std::size_t>(*n)] = *b;
        return true;
    }
    if (const auto n = index_after(name, "value.", block_count)) {
        uint32_t v = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
        // A value block in a trailer would overwrite the sector's keys.
        if (error != std::errc{} || end != value.data() + value.size() || is_trailer(*n)) return false;
        set_value(*n, v);
        return true;
    }
    const auto key_a = index_after(name, "key_a.", sector_count),
               key_b = index_after(name, "key_b.", sector_count);
    if (!key_a && !key_b) return false;
    const auto k = fixed_hex<6>(value);
    if (!k) return false;
    if (key_a)
        set_key_a(*key_a, *k);
    else
        set_key_b(*key_b, *k);
    return true;
}

// Ends the session: selection and authentication are lost. request and halt call it first and then
// set their own state, which it would otherwise overwrite.
void m1_card::drop_out()
{
    state = card_state::idle;
    level1_selected = false;
    authenticated_sector.reset();
}

answer m1_card::request(std::span<const uint8_t> d)
{
    if (d.size() != 1 || (d[0] != request_idle && d[0] != request_all)) return status(status_bad_parameters);
    // A halted card answers only request_all; in any other state it answers both requests and
    // starts over unauthenticated.
    if (!present || (state == card_state::halted && d[0] == request_idle)) return status(status_no_card);
    drop_out();
    state = card_state::ready;
    const uint8_t atqa = uid_level2 ? 0x44 : 0x04;
    return {0, {atqa, 0x00}};
}

// Level 0 gives uid until that level is selected; level 1 gives uid_level2 only afterwards.
// Nothing changes state here, so the command can be repeated.
answer m1_card::anticoll(std::span<const uint8_t> d)
{
    if (d.size() != 1 || d[0] > 1) return status(status_bad_parameters);
    if (!present || state != card_state::ready) return status(status_no_card);
    if (d[0] == 0 && !level1_selected) return {0, {uid.begin(), uid.end()}};
    if (d[0] == 1 && level1_selected && uid_level2) return {0, {uid_level2->begin(), uid_level2->end()}};
    return status(status_no_card);
}

// With uid alone, one select makes the card active and answers 0x08. With uid_level2 the first
// select answers 0x04 and the card stays ready; the second, for level 1, makes it active. A serial
// number that does not match leaves the state as it was.
answer m1_card::select(std::span<const uint8_t> d)
{
    if (d.size() != 5 || d[0] > 1) return status(status_bad_parameters);
    if (!present || state != card_state::ready) return status(status_no_card);
    const serial s = {d[1], d[2], d[3], d[4]};
    if (d[0] == 0 && !level1_selected && s == uid) {
        if (uid_level2) {
            level1_selected = true;
            return {0, {sak_cascade}};
        }
        state = card_state::active;
        return {0, {sak_complete}};
    }
    if (d[0] == 1 && level1_selected && uid_level2 && s == *uid_level2) {
        state = card_state::active;
        return {0, {sak_complete}};
    }
    return status(status_no_card);
}

// Stores the key under mode and sector, in place of an earlier one for the same pair. No card is
// needed, and the key is compared with the card only in authenticate.
answer m1_card::load_key(std::span<const uint8_t> d)
{
    if (d.size() != 8 || (d[0] & ~0x07) != 0) return status(status_bad_parameters);
    if (d[1] >= sector_count) return status(status_bad_address);
    key k;
    std::copy(d.begin() + 2, d.end(), k.begin());
    loaded_keys[{d[0], d[1]}] = k;
    return {};
}

answer m1_card::authenticate(uint8_t mode, int sector, const key& k)
{
    // The 0x4F handler passes its mode on unchecked, so this test is needed here although load_key
    // makes it too.
    if ((mode & ~0x07) != 0) return status(status_bad_parameters);
    if (!present || state != card_state::active) return status(status_no_card);
    const auto& trailer = blocks[static_cast<std::size_t>(sector * 4 + 3)];
    const auto first = trailer.begin() + ((mode & key_b_mode_bit) ? 10 : 0);
    if (!std::equal(k.begin(), k.end(), first)) {
        // A card that fails authentication stops answering until it is activated again.
        drop_out();
        return status(status_auth_failed);
    }
    authenticated_sector = sector;
    return {};
}

answer m1_card::halt(std::span<const uint8_t> d)
{
    if (!d.empty()) return status(status_bad_parameters);
    if (!present || state != card_state::active) return status(status_no_card);
    drop_out();
    state = card_state::halted;
    return {};
}

// Shared gate of the block commands: 0 means go on, anything else is the status to answer. Address
// 7 needs sector 7 / 4 = 1 authenticated; before authentication the empty optional equals no
// sector. Which key opened the sector makes no difference.
uint8_t m1_card::block_access(int address) const
{
    if (address >= block_count) return status_bad_address;
    if (!present || state != card_state::active) return status_no_card;
    if (authenticated_sector != address / 4) return status_not_authenticated;
    return 0;
}

answer m1_card::read(std::span<const uint8_t> d)
{
    if (d.size() != 1) return status(status_bad_parameters);
    if (const uint8_t s = block_access(d[0])) return status(s);
    // A copy, so blanking key A leaves the stored trailer intact. Key B in bytes 10 to 15 is
    // returned.
    block b = blocks[d[0]];
    // Key A never reads back.
    if (is_trailer(d[0])) std::fill_n(b.begin(), 6, 0x00);
    return {0, {b.begin(), b.end()}};
}

answer m1_card::write(std::span<const uint8_t> d)
{
    if (d.size() != 17) return status(status_bad_parameters);
    if (const uint8_t s = block_access(d[0])) return status(s);
    if (d[0] == 0) return status(status_read_only);
    // Trailers can be written: new keys count from the next authentication, and the present one
    // stays valid.
    std::copy(d.begin() + 1, d.end(), blocks[d[0]].begin());
    return {};
}

answer m1_card::init_value(std::span<const uint8_t> d)
{
    if (d.size() != 5) return status(status_bad_parameters);
    if (const uint8_t s = block_access(d[0])) return status(s);
    if (d[0] == 0) return status(status_read_only);
    if (is_trailer(d[0])) return status(status_bad_address);
    set_value(d[0], be32_at(d, 1));
    return {};
}

answer m1_card::change_value(std::span<const uint8_t> d, bool increase)
{
    if (d.size() != 5) return status(status_bad_parameters);
    if (const uint8_t s = block_access(d[0])) return status(s);
    const auto value = value_of(blocks[d[0]]);
    if (!value || is_trailer(d[0]) || d[0] == 0) return status(status_not_value_block);
    // 64 bits wide, so the sum cannot wrap: 0xFFFFFFFF + 1 is 0x100000000 and is refused, as is
    // taking 5 from 3. A refusal leaves the block unchanged.
    const uint64_t amount = be32_at(d, 1);
    if (increase ? *value + amount > UINT32_MAX : amount > *value) return status(status_value_out_of_range);
    const auto result = static_cast<uint32_t>(increase ? *value + amount : *value - amount);
    auto& b = blocks[d[0]];
    // Keeps the address byte in the block, which after a backup can name another block.
    b = value_block(result, b[12]);
    return {};
}

answer m1_card::read_value(std::span<const uint8_t> d)
{
    if (d.size() != 1) return status(status_bad_parameters);
    if (const uint8_t s = block_access(d[0])) return status(s);
    const auto value = value_of(blocks[d[0]]);
    if (!value || is_trailer(d[0]) || d[0] == 0) return status(status_not_value_block);
    answer a;
    append_be32(a.data, *value);
    return a;
}

// Restore and transfer: the value block is copied to the backup block of the same sector.
answer m1_card::backup(std::span<const uint8_t> d)
{
    if (d.size() != 2) return status(status_bad_parameters);
    // Both addresses must pass, and only one sector is authenticated at a time, so both lie in
    // that sector.
    for (const uint8_t address : d)
        if (const uint8_t s = block_access(address)) return status(s);
    if (!value_of(blocks[d[0]]) || is_trailer(d[0]) || d[0] == 0) return status(status_not_value_block);
    if (is_trailer(d[1])) return status(status_bad_address);
    if (d[1] == 0) return status(status_read_only);
    // The address byte is copied too: block 5 saved into block 6 still says 5 there.
    blocks[d[1]] = blocks[d[0]];
    return {};
}

static const module_registration registration{
    []() -> std::unique_ptr<card_module> { return std::make_unique<m1_card>(); }};

}  // namespace korvel::sim

#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "virtual_reader.h"

namespace korvel::sim {

// An M1 (MIFARE Classic 1K type) card in the reader's field, and the keys the reader keeps.
class m1_card final : public card_module {
public:
    static constexpr uint8_t status_bad_parameters = 0x02;
    static constexpr uint8_t status_bad_address = 0x03;
    static constexpr uint8_t status_no_card = 0x04;
    static constexpr uint8_t status_auth_failed = 0x08;
    static constexpr uint8_t status_not_authenticated = 0x09;
    static constexpr uint8_t status_not_value_block = 0x0A;
    static constexpr uint8_t status_no_key = 0x0B;
    static constexpr uint8_t status_read_only = 0x0C;
    static constexpr uint8_t status_value_out_of_range = 0x0D;

    static constexpr int sector_count = 16;
    static constexpr int block_count = 64;

    using block = std::array<uint8_t, 16>;
    using key = std::array<uint8_t, 6>;
    using serial = std::array<uint8_t, 4>;

    enum class card_state { idle, ready, active, halted };

    m1_card();
    std::string_view name() const override;
    void attach(virtual_reader& reader) override;
    bool configure(std::string_view key, std::string_view value) override;

    // A fresh card: transport keys FF..FF, empty data blocks, the manufacturer block from the uid.
    void reset_card();
    void set_key_a(int sector, const key& k);
    void set_key_b(int sector, const key& k);
    void set_value(int address, uint32_t value);
    static bool is_trailer(int address) { return address % 4 == 3; }

    bool present = true;
    serial uid = {0xC5, 0x1A, 0x7E, 0x3B};
    std::optional<serial> uid_level2;  // set for a card whose serial number takes two cascade levels
    std::array<block, block_count> blocks{};
    // The reader's key store, by (mode, sector) as loaded.
    std::map<std::pair<uint8_t, uint8_t>, key> loaded_keys;

    card_state state = card_state::idle;
    bool level1_selected = false;
    std::optional<int> authenticated_sector;

private:
    answer request(std::span<const uint8_t> d);
    answer anticoll(std::span<const uint8_t> d);
    answer select(std::span<const uint8_t> d);
    answer load_key(std::span<const uint8_t> d);
    answer authenticate(uint8_t mode, int sector, const key& k);
    answer halt(std::span<const uint8_t> d);
    answer read(std::span<const uint8_t> d);
    answer write(std::span<const uint8_t> d);
    answer init_value(std::span<const uint8_t> d);
    answer change_value(std::span<const uint8_t> d, bool increase);
    answer read_value(std::span<const uint8_t> d);
    answer backup(std::span<const uint8_t> d);

    // The status that keeps a block operation from running, 0 when it may.
    uint8_t block_access(int address) const;
    void drop_out();
};

}  // namespace korvel::sim

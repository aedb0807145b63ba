#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "apdu_script.h"
#include "virtual_reader.h"

namespace korvel::sim {

// The contact slots: a user card and SAM cards, chosen by 0x30, powered up by 0x31 (answering
// the ATR), exchanging APDUs by 0x32.
class contact_cpu_cards final : public card_module {
public:
    static constexpr uint8_t status_bad_parameters = 0x02;
    static constexpr uint8_t status_no_card = 0x04;
    static constexpr uint8_t status_not_powered = 0x05;
    static constexpr uint8_t status_no_such_slot = 0x06;

    struct slot {
        bool present = true;
        std::vector<uint8_t> atr;
        bool powered = false;
        apdu_script apdus;
    };

    contact_cpu_cards();
    std::string_view name() const override;
    void attach(virtual_reader& reader) override;
    bool configure(std::string_view key, std::string_view value) override;

    // Sets a slot's ATR; the card speaks T=0 or T=1 as the ATR announces.
    void insert(uint8_t choice, std::vector<uint8_t> atr);

    std::map<uint8_t, slot> slots;  // by card choice: 0 the user card, 1 to 4 the SAM slots
    uint8_t chosen = 0;
    std::vector<uint8_t> reset_parameters;  // of the last reset

private:
    answer choose(std::span<const uint8_t> data);
    answer reset(std::span<const uint8_t> data);
    answer apdu(std::span<const uint8_t> data);
    slot* current();
};

// True when the ATR's first TD byte names protocol T=1.
bool atr_announces_t1(std::span<const uint8_t> atr);

}  // namespace korvel::sim

#pragma once

#include <cstdint>
#include <vector>

#include "apdu_script.h"
#include "virtual_reader.h"

namespace korvel::sim {

// A contactless CPU card (ISO/IEC 14443-4) in the field: activated by 0x50 (SAK and ATS), reset
// by 0x51 (ATS), raw protocol blocks by 0x52, APDUs that the reader carries by 0x54.
class contactless_cpu_card final : public card_module {
public:
    static constexpr uint8_t status_bad_parameters = 0x02;
    static constexpr uint8_t status_no_card = 0x04;
    static constexpr uint8_t status_not_activated = 0x05;

    contactless_cpu_card();
    std::string_view name() const override;
    void attach(virtual_reader& reader) override;
    bool configure(std::string_view key, std::string_view value) override;

    bool present = true;
    uint8_t sak = 0x20;
    std::vector<uint8_t> ats = {0x0C, 0x78, 0x80, 0x70, 0x02, 0x4B, 0x4F, 0x52, 0x56, 0x45, 0x4C, 0x31};
    apdu_script apdus;
    bool active = false;

private:
    answer activate(std::span<const uint8_t> d, bool with_sak);
    answer block(std::span<const uint8_t> d);
    answer apdu(std::span<const uint8_t> d);
};

}  // namespace korvel::sim

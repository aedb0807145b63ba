#pragma once

#include <string>
#include <vector>

#include "virtual_reader.h"

namespace korvel::sim {

// Answers the version request (0x60) with the version text's bytes.
class reader_core final : public card_module {
public:
    std::string_view name() const override;
    void attach(virtual_reader& reader) override;
    bool configure(std::string_view key, std::string_view value) override;

    std::vector<uint8_t> version = {'Q', 'X', '-', 'V', '3', '.', '1', '0'};
};

}  // namespace korvel::sim

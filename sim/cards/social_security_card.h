#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "virtual_reader.h"

namespace korvel::sim {

// The reader's social-security card module: 0xE7 answers the card holder's 127-byte record.
class social_security_card final : public card_module {
public:
    static constexpr uint8_t status_no_card = 0x80;
    static constexpr std::size_t record_size = 127;

    std::string_view name() const override;
    void attach(virtual_reader& reader) override;
    bool configure(std::string_view key, std::string_view value) override;

    // Fields 1 to 7 at their offsets (each cut to its width, NUL bytes after a shorter one), then
    // the seven bytes of field 8.
    std::vector<uint8_t> record() const;

    bool present = true;
    // Fields 1 to 7 as the card holds them: GBK bytes, NULs and all.
    std::array<std::string, 7> texts = {
        "1100000000D1560000050012345678AB",
        "A01234567",
        "20080115",
        "110105198503160014",
        "\xD5\xC5\xCE\xB0" /* 张伟 */,
        "1",
        "\xB1\xB1\xBE\xA9\xCA\xD0" /* 北京市 */,
    };
    std::array<uint8_t, 7> field8 = {0x20, 0x08, 0x01, 0x15, 0x09, 0x30, 0x00};
};

}  // namespace korvel::sim

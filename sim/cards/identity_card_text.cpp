/*
 * Turns UTF-8 text into 16-bit characters by way of convert_encoding and accepts only the exact
 * words yes and no; failures come back as an empty optional.
 */
#include "identity_card_text.h"

namespace korvel::sim {

std::optional<std::u16string> ucs2_from_utf8(std::string_view text)
{
    const auto bytes = convert_encoding(text, "UTF-8", "UCS-2LE");
    if (!bytes) return std::nullopt;
    std::u16string units;
    // Low byte first: 0x31 0x00 gives 0x0031.
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<uint8_t>((*bytes)[i]) |
                                              static_cast<uint8_t>((*bytes)[i + 1]) << 8));
    return units;
}

std::optional<bool> parse_yes_no(std::string_view text)
{
    if (text == "yes") return true;
    if (text == "no") return false;
    return std::nullopt;
}

}  // namespace korvel::sim

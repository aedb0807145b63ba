#include "sim/cards/identity_card_text.h"

#include <iconv.h>

#include <memory>
#include <vector>

namespace korvel::sim {

std::optional<std::string> convert_encoding(std::string_view text, const char* from, const char* to)
{
    const iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    const std::unique_ptr<void, int (*)(iconv_t)> closer(cd, ::iconv_close);
    std::string in(text);
    std::vector<char> out(4 * in.size() + 4);
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out.data();
    std::size_t out_left = out.size();
    if (::iconv(cd, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    return std::string(out.data(), out_at);
}

std::optional<std::u16string> ucs2_from_utf8(std::string_view text)
{
    const auto bytes = convert_encoding(text, "UTF-8", "UCS-2LE");
    if (!bytes) return std::nullopt;
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<uint8_t>((*bytes)[i]) | static_cast<uint8_t>((*bytes)[i + 1]) << 8));
    return units;
}

std::optional<bool> parse_yes_no(std::string_view text)
{
    if (text == "yes") return true;
    if (text == "no") return false;
    return std::nullopt;
}

}  // namespace korvel::sim

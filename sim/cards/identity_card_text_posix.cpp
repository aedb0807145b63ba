// The card modules' text conversion on POSIX: iconv.
#include <iconv.h>

#include <memory>
#include <vector>

#include "identity_card_text.h"

namespace korvel::sim {

std::optional<std::string> convert_encoding(std::string_view text, const char* from, const char* to)
{
    const iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Closes the descriptor on both return paths below.
    const std::unique_ptr<void, int (*)(iconv_t)> closer(cd, ::iconv_close);
    std::string in(text);
    // Four bytes for each input byte plus four, so there is a buffer even for empty text.
    std::vector<char> out(4 * in.size() + 4);
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out.data();
    std::size_t out_left = out.size();
    if (::iconv(cd, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1))
        return std::nullopt;
    // iconv has moved out_at past the last byte written, so it marks the end.
    return std::string(out.data(), out_at);
}

}  // namespace korvel::sim

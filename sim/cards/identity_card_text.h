// Text helpers of the identity and social-security card modules: card files are UTF-8, the
// identity card stores UCS-2 and the social-security card GBK.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel::sim {

// The text in another encoding: UTF-8, GBK or UCS-2LE (every platform), or any other that iconv
// knows (POSIX); empty when a character has no place there.
std::optional<std::string> convert_encoding(std::string_view text, const char* from, const char* to);

// UTF-8 text as UCS-2 characters; empty when a character lies outside UCS-2 or the text is not UTF-8.
std::optional<std::u16string> ucs2_from_utf8(std::string_view text);

// "yes" or "no" as a truth value; empty for anything else.
std::optional<bool> parse_yes_no(std::string_view text);

}  // namespace korvel::sim

/*
 * Converts between GBK and UTF-8 one character at a time, by way of UTF-16, so that a bad
 * character costs one mark and the text around it survives. ASCII bytes are copied straight across
 * in both directions. Each round of the loops removes at least one byte from the front of the
 * view, which is what ends them.
 */
#include "text_codec.h"

#include <windows.h>

namespace updater {
namespace {

constexpr UINT kGbk = 936;
constexpr const char* kReplacement = "\xEF\xBF\xBD";

bool isGbkLead(unsigned char c)
{
    return c >= 0x81 && c <= 0xFE;
}

// One GBK character (one or two bytes) as UTF-8; empty when it is none.
std::string gbkCharacter(std::string_view bytes)
{
    wchar_t wide[2];
    // With MB_ERR_INVALID_CHARS a bad pair fails instead of turning into a default character, and
    // the empty result tells the caller to write its mark.
    int n = ::MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                  wide, 2);
    if (n <= 0) return {};
    char utf8[8];
    int m = ::WideCharToMultiByte(CP_UTF8, 0, wide, n, utf8, sizeof utf8, nullptr, nullptr);
    return std::string(utf8, static_cast<size_t>(m > 0 ? m : 0));
}

// The length of the UTF-8 character that starts with `lead`, counting only the
// continuation bytes that follow it.
size_t utf8Length(std::string_view text)
{
    auto lead = static_cast<unsigned char>(text[0]);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    size_t n = 1;
    while (n < length && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    // A cut-off sequence gives 0 and a stray continuation byte gives 1; the caller takes both as
    // broken, hence its test for less than 2. The text must not be empty.
    return n == length ? n : 0;
}

}  // namespace

std::string gbkToUtf8(std::string_view gbk)
{
    std::string out;
    out.reserve(gbk.size() * 3 / 2 + 4);
    while (!gbk.empty()) {
        auto c = static_cast<unsigned char>(gbk[0]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            gbk.remove_prefix(1);
            continue;
        }
        std::string character =
            isGbkLead(c) && gbk.size() >= 2 ? gbkCharacter(gbk.substr(0, 2)) : std::string();
        out += character.empty() ? std::string(kReplacement) : character;
        // If the pair 81 31 is refused, only 81 is replaced, and 31 is read again as the digit 1.
        gbk.remove_prefix(character.empty() ? 1 : 2);
    }
    return out;
}

std::string utf8ToGbk(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        if (static_cast<unsigned char>(utf8[0]) < 0x80) {
            out += utf8[0];
            utf8.remove_prefix(1);
            continue;
        }
        size_t length = utf8Length(utf8);
        if (length < 2) {
            // A broken sequence: skip it as one character.
            size_t skip = 1;
            while (skip < utf8.size() && (static_cast<unsigned char>(utf8[skip]) & 0xC0) == 0x80) ++skip;
            out += '?';
            utf8.remove_prefix(skip);
            continue;
        }
        wchar_t wide[2];
        // A character above U+FFFF takes two UTF-16 units, so n is 2 and it ends as a single '?';
        // n is 0 when the sequence is invalid.
        int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(length),
                                      wide, 2);
        char gbk[4];
        BOOL lossy = FALSE;
        // WC_NO_BEST_FIT_CHARS keeps Windows from substituting a similar-looking character;
        // `lossy` then reports that GBK has no exact match.
        int m = n == 1 ? ::WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide, 1, gbk, sizeof gbk, nullptr,
                                               &lossy)
                       : 0;
        if (m > 0 && !lossy)
            out.append(gbk, static_cast<size_t>(m));
        else
            out += '?';
        utf8.remove_prefix(length);
    }
    return out;
}

}  // namespace updater

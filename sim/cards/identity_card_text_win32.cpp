// The card modules' text conversion on Windows: the code page calls, with UCS-2 as the system's
// wide characters less the surrogates that UCS-2 has no place for.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "identity_card_text.h"

namespace korvel::sim {

namespace {

constexpr UINT ucs2 = 1200;  // the code page number of UTF-16LE

// Names other than these three have no code page here, and convert_encoding then fails.
std::optional<UINT> code_page_of(std::string_view name)
{
    if (name == "UTF-8") return CP_UTF8;
    if (name == "GBK") return 936;
    if (name == "UCS-2LE") return ucs2;
    return std::nullopt;
}

std::optional<std::wstring> to_wide(std::string_view text, UINT from)
{
    // MultiByteToWideChar does not take code page 1200, so the bytes are copied as they are, two
    // to a character.
    if (from == ucs2) {
        if (text.size() % 2 != 0) return std::nullopt;
        std::wstring wide(text.size() / 2, L'\0');
        std::memcpy(wide.data(), text.data(), text.size());
        return wide;
    }
    const int n = static_cast<int>(text.size());
    // Never more wide characters than input bytes: three UTF-8 bytes give one, four give a
    // surrogate pair.
    std::wstring wide(text.size(), L'\0');
    const int w = ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), n, wide.data(), n);
    if (w <= 0) return std::nullopt;
    wide.resize(static_cast<std::size_t>(w));
    return wide;
}

std::optional<std::string> from_wide(const std::wstring& wide, UINT to)
{
    if (to == ucs2) {
        if (std::any_of(wide.begin(), wide.end(), [](wchar_t c) { return c >= 0xD800 && c <= 0xDFFF; }))
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    }
    const int w = static_cast<int>(wide.size());
    // UTF-8 takes at most three bytes for a wide character and GBK two, so four are enough.
    std::string out(4 * wide.size(), '\0');
    BOOL lossy = FALSE;
    // The lossy pointer must be null for CP_UTF8, or the call fails; for GBK it reports characters
    // replaced by a default.
    const int m = ::WideCharToMultiByte(to, 0, wide.data(), w, out.data(), static_cast<int>(out.size()),
                                        nullptr, to == CP_UTF8 ? nullptr : &lossy);
    if (m <= 0 || lossy) return std::nullopt;
    out.resize(static_cast<std::size_t>(m));
    return out;
}

}  // namespace

std::optional<std::string> convert_encoding(std::string_view text, const char* from, const char* to)
{
    const auto in = code_page_of(from), out = code_page_of(to);
    if (!in || !out) return std::nullopt;
    // Both conversion calls fail on a length of 0, so empty text is answered here.
    if (text.empty()) return std::string();
    const auto wide = to_wide(text, *in);
    return wide ? from_wide(*wide, *out) : std::nullopt;
}

}  // namespace korvel::sim

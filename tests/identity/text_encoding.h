// Expected texts for the identity and social-security tests: UTF-8 written in the test, converted
// into the encoding the library must deliver (iconv on POSIX, the code page calls on Windows).
#pragma once

#ifdef _WIN32
#  include <windows.h>
#else
#  include <iconv.h>
#endif

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::test {

#ifdef _WIN32
// Turns a test's UTF-8 text into a named encoding and throws std::runtime_error when that cannot
// be done. On Windows the name becomes a code page number and the text passes through UTF-16;
// elsewhere iconv converts in one step. gbk() calls convert_text with its default source encoding.
inline UINT code_page_of(std::string_view name)
{
    if (name == "GBK") return 936;
    if (name == "UTF-8") return CP_UTF8;
    throw std::runtime_error("no code page for " + std::string(name));
}

inline std::string convert_text(std::string_view text, const char* to, const char* from = "UTF-8")
{
    if (text.empty()) return {};
    const UINT in = code_page_of(from), out = code_page_of(to);
    const int n = static_cast<int>(text.size());
    // One UTF-16 unit per input byte is enough: a three-byte UTF-8 hanzi takes one unit, a
    // four-byte character two.
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    const int w = ::MultiByteToWideChar(in, MB_ERR_INVALID_CHARS, text.data(), n, wide.data(), n);
    if (w <= 0) throw std::runtime_error("text not convertible: " + std::string(text));
    std::string result(static_cast<std::size_t>(4 * w), '\0');
    BOOL lossy = FALSE;
    // Windows refuses a used-default pointer when the target is UTF-8, so it is passed for GBK
    // alone, where it reports characters replaced by the default one.
    const int m =
        ::WideCharToMultiByte(out, 0, wide.data(), w, result.data(), static_cast<int>(result.size()), nullptr,
                              out == CP_UTF8 ? nullptr : &lossy);
    if (m <= 0 || lossy) throw std::runtime_error("text not convertible: " + std::string(text));
    result.resize(static_cast<std::size_t>(m));
    return result;
}
#else
inline std::string convert_text(std::string_view text, const char* to, const char* from = "UTF-8")
{
    const iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv has no ") + to);
    std::string in(text);
    std::vector<char> out(4 * in.size() + 4);
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out.data();
    std::size_t out_left = out.size();
    const std::size_t done = ::iconv(cd, &in_at, &in_left, &out_at, &out_left);
    ::iconv_close(cd);
    if (done == static_cast<std::size_t>(-1)) throw std::runtime_error("text not convertible: " + in);
    // iconv has moved out_at past the last byte written, so the two pointers bound the result.
    return std::string(out.data(), out_at);
}
#endif

inline std::string gbk(std::string_view utf8)
{
    return convert_text(utf8, "GBK");
}

}  // namespace korvel::test

// Expected texts for the identity and social-security tests: UTF-8 written in the test, converted
// with iconv into the encoding the library must deliver.
#pragma once

#include <iconv.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::test {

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
    return std::string(out.data(), out_at);
}

inline std::string gbk(std::string_view utf8) { return convert_text(utf8, "GBK"); }

}  // namespace korvel::test

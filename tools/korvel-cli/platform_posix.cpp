/*
 * Converts text with iconv and answers questions about the locale, the program's folder and the
 * time from the running system. The process environment is the shared state: locale_codeset
 * applies it anew on each call, so once use_a_text_encoding_that_holds_chinese has set LC_ALL,
 * both encoding queries follow it. The user's own terminal encoding must therefore be asked for
 * before that.
 */
#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <vector>

#include "tools/korvel-cli/platform.h"

namespace korvel::cli {

namespace {

std::string locale_codeset()
{
    std::setlocale(LC_CTYPE, "");
    return nl_langinfo(CODESET);
}

}  // namespace

std::optional<std::string> convert_text(std::string_view text, const std::string& to, const std::string& from)
{
    const iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in(text);
    // Four bytes for each input byte cover the growth between these encodings: a 2-byte GBK
    // character takes 3 in UTF-8. The extra 4 keep the buffer from being empty.
    std::vector<char> out(4 * in.size() + 4);
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out.data();
    std::size_t out_left = out.size();
    const bool done = ::iconv(cd, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1);
    ::iconv_close(cd);
    if (!done || in_left != 0) return std::nullopt;
    return std::string(out.data(), out_at);
}

// A plain ASCII locale is taken as UTF-8, the usual encoding of what reaches a program in it.
std::string terminal_encoding()
{
    const std::string codeset = locale_codeset();
    return codeset == "ANSI_X3.4-1968" ? "UTF-8" : codeset;
}

std::string library_text_encoding()
{
    return locale_codeset();
}

std::string use_a_text_encoding_that_holds_chinese()
{
    const std::string charset = locale_codeset();
    for (std::string_view known : {"UTF-8", "GBK", "GB18030", "GB2312", "EUC-CN"})
        if (charset == known) return {};
    ::setenv("LC_ALL", "C.UTF-8", 1);
    return "the locale's character set " + charset + " has no Chinese characters: reading in C.UTF-8";
}

std::filesystem::path program_folder()
{
    std::error_code error;
    // With the error_code overload a failed read gives an empty path instead of an exception.
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

void set_environment(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::tm local_time(std::time_t t)
{
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

}  // namespace korvel::cli

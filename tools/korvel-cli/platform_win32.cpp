#include <windows.h>

#include <cstdlib>

#include "tools/korvel-cli/platform.h"

namespace korvel::cli {

namespace {

std::string code_page_name(UINT code_page)
{
    return "CP" + std::to_string(code_page);
}

std::optional<UINT> code_page_of(const std::string& name)
{
    if (name == "UTF-8") return CP_UTF8;
    if (name == "GBK" || name == "GB2312") return 936;
    if (name.size() > 2 && name.starts_with("CP"))
        return static_cast<UINT>(std::strtoul(name.c_str() + 2, nullptr, 10));
    return std::nullopt;
}

// GB2312 is the part of code page 936 whose two bytes both lie in A1..FE (lead byte up to F7).
bool within_gb2312(const std::string& gbk)
{
    for (std::size_t i = 0; i < gbk.size(); ++i) {
        const auto lead = static_cast<unsigned char>(gbk[i]);
        if (lead < 0x80) continue;
        if (i + 1 >= gbk.size()) return false;
        const auto trail = static_cast<unsigned char>(gbk[++i]);
        if (lead < 0xA1 || lead > 0xF7 || trail < 0xA1 || trail > 0xFE) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> convert_text(std::string_view text, const std::string& to, const std::string& from)
{
    const auto in = code_page_of(from), out = code_page_of(to);
    if (!in || !out) return std::nullopt;
    if (text.empty()) return std::string();
    const int n = static_cast<int>(text.size());
    std::wstring wide(text.size(), L'\0');
    const int w = ::MultiByteToWideChar(*in, MB_ERR_INVALID_CHARS, text.data(), n, wide.data(), n);
    if (w <= 0) return std::nullopt;
    std::string result(4 * static_cast<std::size_t>(w), '\0');
    BOOL lossy = FALSE;
    const int m =
        ::WideCharToMultiByte(*out, 0, wide.data(), w, result.data(), static_cast<int>(result.size()),
                              nullptr, *out == CP_UTF8 ? nullptr : &lossy);
    if (m <= 0 || lossy) return std::nullopt;
    result.resize(static_cast<std::size_t>(m));
    if (to == "GB2312" && !within_gb2312(result)) return std::nullopt;
    return result;
}

// What a console shows; without one, the system's code page, in which a program's arguments come.
std::string terminal_encoding()
{
    const UINT console = ::GetConsoleOutputCP();
    return code_page_name(console ? console : ::GetACP());
}

std::string library_text_encoding()
{
    return code_page_name(::GetACP());
}

// The library converts with the system code page, which a program cannot change.
std::string use_a_text_encoding_that_holds_chinese()
{
    return {};
}

std::filesystem::path program_folder()
{
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::string(path, n)).parent_path();
}

void set_environment(const std::string& name, const std::string& value)
{
    // The library reads the process environment, which _putenv alone may not reach.
    ::SetEnvironmentVariableA(name.c_str(), value.c_str());
    ::_putenv_s(name.c_str(), value.c_str());
}

std::tm local_time(std::time_t t)
{
    std::tm local{};
    ::localtime_s(&local, &t);
    return local;
}

}  // namespace korvel::cli

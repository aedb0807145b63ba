/*
 * Lets a failed Win32 call be thrown as std::system_error. win32Error joins the code to one shared
 * category object, and the standard library calls back into that category for the message text and
 * for comparisons with std::errc values. The conversions between UTF-8 and UTF-16 live here too,
 * and the category uses one of them for its messages.
 */
#include "win32_error.h"

namespace updater {
namespace {

class Win32Category : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }

    std::string message(int code) const override
    {
        wchar_t* text = nullptr;
        // The system allocates the buffer and stores its address through the cast pointer, so it
        // has to be released with LocalFree. Inserts are ignored because no arguments are passed
        // for placeholders such as %1.
        DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
        if (text != nullptr) ::LocalFree(text);
        // Strips the ending so the text fits inside a longer line: "Access is denied.\r\n" becomes
        // "Access is denied".
        while (!message.empty() &&
               (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
            message.pop_back();
        return message.empty() ? "Windows error " + std::to_string(code) : narrow(message);
    }

    std::error_condition default_error_condition(int code) const noexcept override
    {
        // A code listed here compares equal to the portable condition; any other keeps its number
        // and matches only within this category.
        switch (code) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return std::errc::no_such_file_or_directory;
            case ERROR_ACCESS_DENIED:
                return std::errc::permission_denied;
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
                return std::errc::device_or_resource_busy;
            case ERROR_FILE_EXISTS:
            case ERROR_ALREADY_EXISTS:
                return std::errc::file_exists;
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL:
                return std::errc::no_space_on_device;
            default:
                return std::error_condition(code, *this);
        }
    }
};

}  // namespace

const std::error_category& win32Category()
{
    // Categories are compared by address, so every error must refer to this one object.
    static const Win32Category category;
    return category;
}

std::system_error win32Error(DWORD error, const std::string& what)
{
    return std::system_error(static_cast<int>(error), win32Category(), what);
}

std::wstring widen(const std::string& utf8)
{
    // The API treats a length of 0 as an error, so empty text is answered before the call.
    if (utf8.empty()) return {};
    // The first call only measures and the second fills the string. Passing the length explicitly
    // means no terminator is counted.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string narrow(const std::wstring& utf16)
{
    if (utf16.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                  nullptr, nullptr);
    std::string text(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(), n, nullptr,
                          nullptr);
    return text;
}

}  // namespace updater

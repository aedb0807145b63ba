// Failures of Win32 calls as std::system_error: the system's own message (in
// UTF-8), and the portable condition where one fits, so that callers can test
// std::errc values on every platform.
#pragma once

#include <windows.h>

#include <string>
#include <system_error>

namespace updater {

const std::error_category& win32Category();

// The error GetLastError() names, with `what` in front of the system's message.
std::system_error win32Error(DWORD error, const std::string& what);

// The wide (UTF-16) and UTF-8 forms of a text.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

}  // namespace updater

// Environment variables and scratch folders for the tests, alike on POSIX and on Windows (where
// the library reads the process environment that SetEnvironmentVariable changes).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#ifdef _WIN32
#  include <windows.h>
#endif

namespace korvel::test {

inline void set_environment(const std::string& name, const std::string& value)
{
#ifdef _WIN32
    ::_putenv_s(name.c_str(), value.c_str());
    ::SetEnvironmentVariableA(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_environment(const std::string& name)
{
#ifdef _WIN32
    ::_putenv_s(name.c_str(), "");
    ::SetEnvironmentVariableA(name.c_str(), nullptr);
#else
    ::unsetenv(name.c_str());
#endif
}

// A new, empty folder under the temporary folder.
inline std::filesystem::path make_scratch_folder(const std::string& prefix)
{
    std::random_device random;
    for (;;) {
        const auto path = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
        if (std::filesystem::create_directory(path)) return path;
    }
}

// Wine runs Windows programs, but not every part of Windows as Windows does.
inline bool running_under_wine()
{
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

}  // namespace korvel::test

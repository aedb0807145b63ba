#include "program_start.h"

#include "win32_error.h"

#include <windows.h>

#include <string>

namespace updater {

std::wstring quoteArgument(const std::wstring& argument)
{
    // The rules CommandLineToArgvW and the C runtime read a command line by:
    // backslashes are plain unless a quote follows them.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

void startProgram(const std::filesystem::path& program, const std::filesystem::path& workDir)
{
    // The program is named on its own and no shell reads the command line: its
    // path is the whole of argv[0] whatever it holds.
    std::wstring commandLine = quoteArgument(program.native());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, workDir.c_str(),
                          &startup, &started))
        throw win32Error(::GetLastError(), "cannot start " + program.string());
    // Detached: the updater keeps no hold on the program.
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
}

}  // namespace updater

// --help and --version, the same in every program of the kit: as the only argument, either is
// answered on standard output with exit status 0 before the program opens anything (a reader, a
// server, a window), so that a terminal and help2man get them anywhere.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::program_info {

// The exit status when the arguments ask for help or the version (answered here), else none.
inline std::optional<int> answer(int argc, char** argv, std::string_view program, const std::string& help)
{
    if (argc != 2) return std::nullopt;
    const std::string_view arg = argv[1];
    if (arg == "--version") {
        std::printf("%.*s %s\n", static_cast<int>(program.size()), program.data(), KORVEL_VERSION);
        return 0;
    }
    if (arg == "--help") {
        std::fputs(help.c_str(), stdout);
        return 0;
    }
    return std::nullopt;
}

}  // namespace korvel::program_info

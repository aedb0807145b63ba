// Starting the product's main program at the end of an update.
#pragma once

#include <filesystem>
#include <string>

namespace updater {

// Starts `program` with no arguments and without a shell, in `workDir`, in a
// normal window where the platform has windows, detached: it outlives the
// updater. Throws std::system_error when the program cannot be started.
void startProgram(const std::filesystem::path& program, const std::filesystem::path& workDir);

#ifdef _WIN32
// `argument` quoted so that a program reading its command line the usual way
// (CommandLineToArgvW, the C runtime) gets it back unchanged.
std::wstring quoteArgument(const std::wstring& argument);
#endif

}  // namespace updater

// The hand-over, the last act of a download pass: the files the pass fetched and
// verified are installed, all or none; the main program named by Sys_name is
// started (the old one when the install failed); and only once every file is
// in place is the client version recorded and the staging folder emptied. After
// a failed install the staged files and the old versions stay, so the next check
// offers the update again.
#pragma once

#include "blocking_runner.h"
#include "download_pass.h"
#include "update_log.h"

#include <filesystem>
#include <functional>
#include <string>

namespace updater {

// Starts `program` (no shell, no arguments) in `workDir`, detached; throws when it cannot.
using ProgramStarter =
    std::function<void(const std::filesystem::path& program, const std::filesystem::path& workDir)>;

struct HandoverOutcome {
    bool installed = false;  // every file of the plan is in place (true for an empty plan)
    std::string failure;     // why not, as the log has it
};

// `runner` runs the long part, the install (in place when unset).
HandoverOutcome handOver(const std::filesystem::path& programDir, const PassOutcome& pass,
                         const ProgramStarter& start, UpdateLog& log, const BlockingRunner& runner = {});

// The main program named by Sys_name, in the program folder; empty when none is named.
std::filesystem::path mainProgram(const std::filesystem::path& programDir);

}  // namespace updater

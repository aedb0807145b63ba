// What the updater does first when it starts: an update that was stopped in the
// middle (a power cut, a killed process) is taken to a consistent end before
// anything else happens. An install that was complete is finished; one that was
// not is rolled back, every file as it was before.
#pragma once

#include "update_log.h"

#include <filesystem>
#include <string>

namespace updater {

struct RecoveryOutcome {
    enum class Kind {
        Nothing,          // no update was under way
        PassInterrupted,  // a pass stopped before it installed anything: nothing to undo
        RolledBack,       // an install stopped half-way: the old files are back
        RolledForward,    // an install stopped after its last file: it is finished
        Failed,           // the journal cannot be read, or the roll-back or roll-forward failed
    };
    Kind kind = Kind::Nothing;
    std::string detail;  // the reason of a failure
};

RecoveryOutcome recoverInterruptedUpdate(const std::filesystem::path& programDir, UpdateLog& log);

}  // namespace updater

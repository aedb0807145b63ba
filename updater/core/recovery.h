// What the updater does first when it starts: an update that was stopped in the
// middle (a power cut, a killed process) is taken to a consistent end before
// anything else happens. An install that was complete is finished; one that was
// not is rolled back, every file whose backup is whole as it was before (a file
// without one was never replaced). A journal that cannot be read whole is set
// aside and nothing is rolled back from it: every file is its old or its new
// version, and the versions recorded claim only what is in place; only the new
// files an install left beside their targets are removed.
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
    // The reason of a failure; otherwise what the journal named that was left
    // alone (a path outside the program folder or through a link, a backup
    // that is not whole), empty when there was nothing.
    std::string detail;
};

RecoveryOutcome recoverInterruptedUpdate(const std::filesystem::path& programDir, UpdateLog& log);

}  // namespace updater

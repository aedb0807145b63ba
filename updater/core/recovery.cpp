#include "recovery.h"

#include "install.h"
#include "journal.h"

#include <system_error>

namespace updater {

RecoveryOutcome recoverInterruptedUpdate(const std::filesystem::path& programDir, UpdateLog& log)
{
    using Kind = RecoveryOutcome::Kind;
    JournalFile journalFile(programDir);
    Journal journal;
    try {
        journal = journalFile.read();
    } catch (const std::exception& e) {
        // Nothing can be done from it; set aside, it is there for a look.
        std::filesystem::path aside = journalFile.file();
        aside += ".unreadable";
        std::error_code ec;
        std::filesystem::rename(journalFile.file(), aside, ec);
        log.failure("", "the update journal is set aside as " + aside.filename().string(), e.what());
        return {Kind::Failed, e.what()};
    }
    if (!journal.pass && !journal.install) return {};

    Kind kind = Kind::PassInterrupted;
    try {
        if (journal.install && journal.install->installed) {
            rollForward(programDir, *journal.install);
            kind = Kind::RolledForward;
        } else if (journal.install) {
            rollBack(programDir, *journal.install);
            kind = Kind::RolledBack;
        }
        journal.install.reset();
        journal.pass.reset();
        journalFile.write(journal);
    } catch (const std::exception& e) {
        log.failure("", "an interrupted update cannot be taken to its end", e.what());
        return {Kind::Failed, e.what()};
    }
    const char* what = kind == Kind::RolledForward ? "an interrupted install was finished"
                       : kind == Kind::RolledBack
                           ? "an interrupted install was rolled back; the old files are in place"
                           : "an interrupted pass left nothing to undo";
    log.note("", what);
    return {kind, ""};
}

}  // namespace updater

/*
 * Reads the journal in the program folder and settles whatever update it still records: an install
 * marked as installed is rolled forward, any other install is rolled back, and a pass without an
 * install is merely forgotten. The record is cleared last. A journal that cannot be read, or an
 * install that cannot be settled, is logged and returned as Failed instead of being thrown.
 */
#include "recovery.h"

#include "install.h"
#include "journal.h"
#include "settings.h"

#include <system_error>

namespace updater {

RecoveryOutcome recoverInterruptedUpdate(const std::filesystem::path& programDir, UpdateLog& log)
{
    using Kind = RecoveryOutcome::Kind;
    JournalFile journalFile(programDir);
    // A journal or settings file being rewritten when the updater was stopped is
    // whole under its own name; what was written beside it counts for nothing.
    removeLeftBeside(journalFile.file());
    removeLeftBeside(programDir / kSettingsFile);
    Journal journal;
    try {
        journal = journalFile.read();
    } catch (const std::exception& e) {
        // Nothing can be done from it; set aside, it is there for a look.
        std::filesystem::path aside = journalFile.file();
        aside += ".unreadable";
        // With an error code the rename does not throw, so the clean-up below still runs if it
        // fails.
        std::error_code ec;
        std::filesystem::rename(journalFile.file(), aside, ec);
        removeNewFilesLeft(programDir);
        log.failure("", "the update journal is set aside as " + aside.filename().string(), e.what());
        return {Kind::Failed, e.what()};
    }
    if (!journal.pass && !journal.install) return {};

    Kind kind = Kind::PassInterrupted;
    LeftAlone leftAlone;
    try {
        if (journal.install && journal.install->installed) {
            leftAlone = rollForward(programDir, *journal.install);
            kind = Kind::RolledForward;
        } else if (journal.install) {
            leftAlone = rollBack(programDir, *journal.install);
            kind = Kind::RolledBack;
        }
        // The journal is cleared only after the roll has returned. If the updater stops or throws
        // before the write is done, the install is still recorded and the next start takes it up
        // again.
        journal.install.reset();
        journal.pass.reset();
        journalFile.write(journal);
    } catch (const std::exception& e) {
        log.failure("", "an interrupted update cannot be taken to its end", e.what());
        return {Kind::Failed, e.what()};
    }
    const char* what = kind == Kind::RolledForward     ? "an interrupted install was finished"
                       : kind == Kind::PassInterrupted ? "an interrupted pass left nothing to undo"
                       : leftAlone.empty()
                           ? "an interrupted install was rolled back; the old files are in place"
                           : "an interrupted install was rolled back but for what it left alone";
    log.note("", what);
    std::string detail;
    // Items left alone are logged as failures but do not change the kind. Two lines "a" and "b"
    // give the detail "a; b".
    for (const std::string& line : leftAlone) {
        log.failure("", "the update journal names what recovery leaves alone", line);
        detail += (detail.empty() ? "" : "; ") + line;
    }
    return {kind, detail};
}

}  // namespace updater

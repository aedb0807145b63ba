#include "handover.h"

#include "install.h"
#include "journal.h"
#include "local_paths.h"
#include "settings.h"
#include "staging.h"
#include "text_codec.h"

#include <algorithm>

namespace updater {

std::filesystem::path mainProgram(const std::filesystem::path& programDir)
{
    std::string program = gbkToUtf8(Settings(programDir, std::nullopt).mainProgram());
    std::replace(program.begin(), program.end(), '\\', '/');
    if (program.empty()) return {};
    // Joined as text: Sys_name always names something inside the program folder.
    std::string dir = programDir.string();
    if (!dir.ends_with('/')) dir += '/';
    return pathFromUtf8(dir + program);
}

HandoverOutcome handOver(const std::filesystem::path& programDir, const PassOutcome& pass,
                         const ProgramStarter& start, UpdateLog& log, const BlockingRunner& runner)
{
    HandoverOutcome outcome;
    try {
        auto install = [&] { Installer(programDir, log).install(pass.plan); };
        if (runner)
            runner(install);
        else
            install();
        outcome.installed = true;
    } catch (const std::exception& e) {
        outcome.failure = e.what();
        log.failure("", "the update was not installed; the program folder is as it was before", e.what());
    }

    try {
        if (std::filesystem::path program = mainProgram(programDir); !program.empty())
            start(program, programDir);
    } catch (const std::exception& e) {
        log.failure("", "cannot start the main program", e.what());
    }

    JournalFile journalFile(programDir);
    try {
        Journal journal = journalFile.read();
        if (outcome.installed && journal.install) {
            rollForward(programDir, *journal.install);
            journal.install.reset();
        }
        // An install that could not even be rolled back stays recorded for the next
        // start; otherwise the pass is over. The staged files of a failed install stay
        // for a look; the next pass clears them.
        if (!journal.install) journal.pass.reset();
        journalFile.write(journal);
    } catch (const std::exception& e) {
        log.failure("", "cannot finish the install (the next start of the updater does)", e.what());
    }
    return outcome;
}

}  // namespace updater

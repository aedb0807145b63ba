// The updater without its window, for the tests that stop it the hard way (a
// killed process, a full disk, a server gone): the same core classes the window
// drives, called in the same order (recovery, check, pass with every row ticked,
// hand-over), in a process of its own that a test can kill at any moment.
//
//   updater_pass_driver PROGRAM_DIR
//
// Prints what each stage reported; exits 0 when it got through the hand-over,
// 1 when the check failed, 2 when an interrupted update could not be finished.
#include "download_pass.h"
#include "handover.h"
#include "local_ip.h"
#include "local_paths.h"
#include "program_start.h"
#include "recovery.h"
#include "staging.h"
#include "update_check.h"

#include <cstdio>
#include <string>

namespace {

using namespace updater;

struct AllTicked : PassView {
    bool rowTicked(std::size_t) override { return true; }
    void rowStatus(std::size_t row, RowStatus status) override
    {
        if (status == RowStatus::Done || status == RowStatus::Failed)
            std::printf("row %zu %s\n", row, status == RowStatus::Done ? "done" : "failed");
    }
    void expectedSize(std::int64_t) override {}
    void scriptLog(const std::string&) override {}
    void rowPassed() override {}
};

const char* recoveryText(RecoveryOutcome::Kind kind)
{
    switch (kind) {
        case RecoveryOutcome::Kind::Nothing:
            return "nothing";
        case RecoveryOutcome::Kind::PassInterrupted:
            return "pass interrupted";
        case RecoveryOutcome::Kind::RolledBack:
            return "rolled back";
        case RecoveryOutcome::Kind::RolledForward:
            return "rolled forward";
        case RecoveryOutcome::Kind::Failed:
            return "failed";
    }
    return "";
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: updater_pass_driver PROGRAM_DIR\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::filesystem::path dir = argv[1];
    UpdateLog log(dir);
    Settings settings(dir, loadSettingsKey(dir));
    for (const std::string& secret : settings.secrets(settings.scrambled())) log.addSecret(secret);
    RecoveryOutcome recovered = recoverInterruptedUpdate(dir, log);
    std::printf("recovery: %s\n", recoveryText(recovered.kind));
    if (!recovered.detail.empty()) std::printf("recovery detail: %s\n", recovered.detail.c_str());
    if (recovered.kind == RecoveryOutcome::Kind::Failed) return 2;

    FtpSettings login = settings.ftp(settings.scrambled());
    ensureStagingFolders(dir);
    FtpClient ftp;
    ftp.setLog(&log);
    Database db;
    CheckView checkView;
    auto check = UpdateCheck(settings, ftp, db, login, settings.scrambled(), log).run(checkView);
    if (!check) {
        std::printf("check: failed\n");
        return 1;
    }
    std::printf("check: %zu rows\n", check->rows.size());
    if (check->rows.empty()) return 0;

    std::string hostIp;
    GetLocalIP(hostIp);
    AllTicked view;
    PassOutcome pass = DownloadPass(settings, ftp, db, log).run({*check, hostIp}, view);
    std::printf("pass: %s\n", pass.refused ? "refused" : pass.rowFailed ? "rows failed" : "complete");
    HandoverOutcome handed = handOver(dir, pass, startProgram, log);
    std::printf("install: %s\n", handed.installed ? "done" : "rolled back");
    return 0;
}

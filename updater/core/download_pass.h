// The download pass: the release's signature and versions are checked, every
// ticked item is fetched into the staging folder and verified against the
// signed manifest, the newer SQL scripts run against the product's database,
// and the database's new version is recorded once every script due has run.
// What the pass fetched and verified becomes the install plan that the
// hand-over installs. The window shows what the pass reports through PassView.
#pragma once

#include "database.h"
#include "ftp_client.h"
#include "install.h"
#include "journal.h"
#include "manifest.h"
#include "settings.h"
#include "update_check.h"
#include "update_log.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace updater {

enum class RowStatus { NotFetched, Fetching, Done, Failed };

class PassView {
public:
    virtual ~PassView() = default;
    virtual bool rowTicked(std::size_t row) = 0;
    virtual void rowStatus(std::size_t row, RowStatus status) = 0;
    // Size the server reported for the file about to be fetched (-1: no SIZE answer).
    virtual void expectedSize(std::int64_t size) = 0;
    // The script log (GBK text), after every change.
    virtual void scriptLog(const std::string& log) = 0;
    // A row is through without failure (or was not ticked).
    virtual void rowPassed() = 0;
};

struct PassInputs {
    CheckResult check;  // the check the download was asked after
    std::string hostIp;
};

struct PassOutcome {
    bool refused = false;           // the release failed its checks: nothing was fetched, run or recorded
    std::string refusal;            // why
    bool rowFailed = false;         // a ticked row failed
    bool scriptFailed = false;      // a script could not be loaded or run
    bool databaseRecorded = false;  // version_log and database_version claim the release's database version
    InstallPlan plan;               // what the hand-over installs
};

class DownloadPass {
public:
    DownloadPass(const Settings& settings, FtpClient& ftp, Database& db, UpdateLog& log);
    PassOutcome run(const PassInputs& inputs, PassView& view);

private:
    struct Row;
    const Manifest& signedRelease(const PassInputs& inputs);
    bool runsScript(const Item& item, const PassInputs& inputs) const;
    void fetchRow(const Row& row, const PassInputs& inputs, PassView& view, InstallPlan& plan);
    bool alreadyInstalled(const Row& row, const ManifestEntry& expected) const;
    bool patchedFromInstalled(const Row& row, const ManifestEntry& expected,
                              const std::filesystem::path& target, PassView& view);
    void runScript(const Row& row, const ManifestEntry& entry, PassView& view);
    void recordDatabase(const PassInputs& inputs, PassOutcome& outcome);
    void addListFiles(InstallPlan& plan);
    void addFolders(InstallPlan& plan);
    void refuse(const PassInputs& inputs, PassView& view, const std::string& reason);

    const Settings& settings_;
    FtpClient& ftp_;
    Database& db_;
    UpdateLog& log_;
    JournalFile journalFile_;
    Journal journal_;
    const Manifest* manifest_ = nullptr;  // the check's verified release, while a pass runs
    int scriptVersion_ = 0;
    std::string scriptLog_;
    bool scriptFailed_ = false;
    // The staging and program folders' names, read once a pass; mutable: a cache.
    mutable FolderNames names_;
};

}  // namespace updater

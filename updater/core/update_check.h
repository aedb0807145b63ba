// The update check: log in to the update server, read its version file, fetch
// the list files of the newer program versions, merge them into the item list,
// and read the installed database version. The window shows what the check
// reports through CheckView as it goes; the outcome is a CheckResult, which is
// all the download pass learns of the check.
#pragma once

#include "database.h"
#include "ftp_client.h"
#include "item_list.h"
#include "manifest.h"
#include "settings.h"
#include "update_log.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace updater {

class CheckView {
public:
    virtual ~CheckView() = default;
    virtual void checkStatus(const std::string& /*text*/) {}
    virtual void installedVersion(int /*version*/) {}
    virtual void productDirRead(const std::string& /*dir*/) {}
    virtual void serverVersions(const VersionPair& /*versions*/) {}
    virtual void remoteListing(const std::vector<RemoteEntry>& /*entries*/) {}
    virtual void listFilesFound(const std::vector<std::filesystem::path>& /*files*/) {}
    virtual void itemsBuilt(const ItemList& /*items*/) {}
    virtual void databaseConnected(bool /*connected*/) {}
    virtual void installedDatabaseVersion(const std::string& /*version*/) {}
};

// What a check found out.
struct CheckResult {
    int installedClient = 1;  // client_version of datainit.inf
    VersionPair server;       // the server's version.ini
    std::string productDir;   // the product folder on the server
    bool databaseConnected = false;
    std::optional<int> installedDatabase;  // from version_log; only when connected in this check
    std::vector<Item> rows;                // the item list, in order
    // The release as its publisher signed it, checked against the server's version.ini;
    // without it the rows are what the server lists and the pass refuses, saying why.
    std::optional<Manifest> release;
    std::string releaseProblem;
};

// Why a check failed, for the window's status bar (the log says more).
enum class CheckFailure {
    Server,       // the server, the settings or the staging folder
    ListFile,     // a list file the signed release names is missing or not the one signed
    UnsafeNames,  // names Windows cannot hold, or that differ only in case
};

class UpdateCheck {
public:
    // `login` and `scrambled` are what the window read at its creation.
    UpdateCheck(const Settings& settings, FtpClient& ftp, Database& db, FtpSettings login, bool scrambled,
                UpdateLog& log);

    // The check proper; nullopt when a step failed (its reason is in the log, its kind in failure()).
    std::optional<CheckResult> run(CheckView& view);
    CheckFailure failure() const { return failure_; }

    // Names of the folders in the product folder on the server.
    std::vector<std::string> listRemoteFolders();
    // Lists the server's current folder; a failed listing keeps the previous one.
    void listRemoteFiles(CheckView& view);
    // Fetches the list files of versions above `installedVersion` into nowlog and log:
    // with a signed release exactly those it names, each verified before it is read;
    // without one those the server lists.
    void fetchNewerListFiles(int installedVersion, const Manifest* release, CheckView& view);
    // Builds the item list from the list files in nowlog.
    ItemList buildItems(CheckView& view);
    // Connects to the product's database; true when connected.
    bool connectDatabase(CheckView& view);

    const std::string& productDir() const { return productDir_; }

private:
    std::filesystem::path prepareListFolders();
    void fetchSignedListFiles(int installedVersion, const Manifest& release,
                              const std::filesystem::path& nowlog);
    void fetchListedListFiles(int installedVersion, const std::filesystem::path& nowlog);
    void keepListFile(const std::filesystem::path& fetched);
    std::optional<Manifest> signedRelease(CheckResult& result);

    const Settings& settings_;
    FtpClient& ftp_;
    Database& db_;
    FtpSettings login_;
    bool scrambled_;
    UpdateLog& log_;
    std::string productDir_;
    std::vector<RemoteEntry> remote_;
    CheckFailure failure_ = CheckFailure::Server;
};

// Thrown by the check for a list file the signed release names that is missing or differs.
class ListFileRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UnsafeNames naming every item that Windows cannot hold or that differs
// from another only in case: the same release must install everywhere.
void requireInstallableNames(const std::vector<Item>& rows);

class UnsafeNames : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Largest version file and list file the check fetches.
inline constexpr std::int64_t kVersionFileLimit = 1 << 20;
inline constexpr std::int64_t kListFileLimit = 64 << 20;

}  // namespace updater

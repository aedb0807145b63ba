// The update check: log in to the update server, read its version file, fetch
// the list files of the newer program versions, merge them into the item list,
// and read the installed database version. The window shows what the check
// reports through CheckView as it goes; the outcome is a CheckResult, which is
// all the download pass learns of the check.
#pragma once

#include "database.h"
#include "ftp_client.h"
#include "item_list.h"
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
};

class UpdateCheck {
public:
    // `login` and `scrambled` are what the window read at its creation.
    UpdateCheck(const Settings& settings, FtpClient& ftp, Database& db, FtpSettings login, bool scrambled,
                UpdateLog& log);

    // The check proper; nullopt when a step failed (its reason is in the log).
    std::optional<CheckResult> run(CheckView& view);

    // Names of the folders in the product folder on the server.
    std::vector<std::string> listRemoteFolders();
    // Lists the server's current folder; a failed listing keeps the previous one.
    void listRemoteFiles(CheckView& view);
    // Fetches the list files of versions above `installedVersion` into nowlog and log.
    void fetchNewerListFiles(int installedVersion, CheckView& view);
    // Builds the item list from the list files in nowlog.
    ItemList buildItems(CheckView& view);
    // Connects to the product's database; true when connected.
    bool connectDatabase(CheckView& view);

    const std::string& productDir() const { return productDir_; }

private:
    const Settings& settings_;
    FtpClient& ftp_;
    Database& db_;
    FtpSettings login_;
    bool scrambled_;
    UpdateLog& log_;
    std::string productDir_;
    std::vector<RemoteEntry> remote_;
};

// Largest version file and list file the check fetches.
inline constexpr std::int64_t kVersionFileLimit = 1 << 20;
inline constexpr std::int64_t kListFileLimit = 64 << 20;

}  // namespace updater

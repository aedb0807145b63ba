#include "update_check.h"

#include "local_paths.h"
#include "staging.h"
#include "texts.h"
#include "version_number.h"

#include <system_error>

namespace updater {

UpdateCheck::UpdateCheck(const Settings& settings, FtpClient& ftp, Database& db, FtpSettings login,
                         bool scrambled, UpdateLog& log)
    : settings_(settings), ftp_(ftp), db_(db), login_(std::move(login)), scrambled_(scrambled), log_(log)
{
}

std::optional<CheckResult> UpdateCheck::run(CheckView& view)
{
    const std::filesystem::path& appDir = settings_.programDir();
    CheckResult result;
    const char* step = "cannot log in to the update server";
    try {
        ftp_.connect(login_);
        view.checkStatus(text::kConnected);

        step = "cannot read datainit.inf";
        VersionPair installed = settings_.versions();
        result.installedClient = installed.client;
        view.installedVersion(installed.client);
        productDir_ = settings_.productDir();
        result.productDir = productDir_;
        view.productDirRead(productDir_);

        step = "the staging folder cannot be used";
        requireRealStaging(appDir);
        step = "cannot list the product folder on the server";
        for (const std::string& name : listRemoteFolders()) {
            std::string upper = name;
            for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            if (upper != "BIN") ensureFolder(resolveChild(stagingDir(appDir), name));
        }

        step = "cannot fetch the server's version.ini";
        std::error_code ec;
        std::filesystem::remove(resolveChild(appDir, "version.ini"), ec);
        ftp_.fetch(productDir_ + "version.ini", appDir / "version.ini", false, kVersionFileLimit);
        result.server = readVersionFile(resolveChild(appDir, "version.ini"));
        view.serverVersions(result.server);

        step = "cannot fetch the list files";
        fetchNewerListFiles(installed.client, view);
        result.rows = buildItems(view).items();

        if (connectDatabase(view)) {
            step = "cannot read the installed database version";
            db_.execute(kVersionLogTable);
            std::string version = db_.scalar("select max(version_id) from version_log ").value_or("");
            view.installedDatabaseVersion(version.empty() ? "1" : version);
            result.databaseConnected = true;
            result.installedDatabase = version.empty() ? 1 : versionNumber(version);
        }
        return result;
    } catch (const std::exception& e) {
        log_.failure("", std::string("check failed: ") + step, e.what());
        return std::nullopt;
    }
}

std::vector<std::string> UpdateCheck::listRemoteFolders()
{
    ftp_.changeDir(productDir_);
    std::vector<std::string> folders;
    for (const RemoteEntry& e : ftp_.list())
        if (e.kind == EntryKind::Directory && isPlainName(e.name)) folders.push_back(e.name);
    return folders;
}

void UpdateCheck::listRemoteFiles(CheckView& view)
{
    try {
        remote_ = ftp_.list();
    } catch (const FtpError& e) {
        // The previous listing stays.
        log_.failure("", "cannot list " + ftp_.currentDir(), e.what());
    }
    view.remoteListing(remote_);
}

void UpdateCheck::fetchNewerListFiles(int installedVersion, CheckView& view)
{
    const std::filesystem::path& appDir = settings_.programDir();
    requireRealStaging(appDir);
    std::filesystem::path nowlog = stagingSubdir(appDir, "nowlog");
    std::filesystem::path log = stagingSubdir(appDir, "log");
    std::error_code ec;
    for (const auto& folder : {nowlog, log})
        if (std::filesystem::exists(std::filesystem::symlink_status(folder, ec)) && !isRealFolder(folder))
            throw std::runtime_error(folder.string() + " is not a folder of its own (a link?)");
    for (std::filesystem::directory_iterator it(nowlog, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (!it->path().filename().string().starts_with('.') && !it->is_directory(ignored))
            std::filesystem::remove(it->path(), ignored);
    }
    if (ftp_.connected()) {
        ftp_.changeDir(productDir_ + "log/");
        listRemoteFiles(view);
    }
    for (const RemoteEntry& e : remote_) {
        if (e.kind != EntryKind::File || !isPlainName(e.name)) continue;
        if (installedVersion >= listFileVersion(e.name)) continue;
        std::string remote = productDir_ + "log/" + e.name;
        ftp_.fetch(remote, resolveChild(nowlog, e.name), true, kListFileLimit);
        ftp_.fetch(remote, resolveChild(log, e.name), true, kListFileLimit);
    }
}

ItemList UpdateCheck::buildItems(CheckView& view)
{
    view.checkStatus(text::kChecking);
    view.checkStatus(text::kAnalysing);
    std::filesystem::path nowlog = stagingSubdir(settings_.programDir(), "nowlog");
    view.listFilesFound(listFiles(nowlog));
    ItemList items = buildItemList(nowlog);
    view.itemsBuilt(items);
    return items;
}

bool UpdateCheck::connectDatabase(CheckView& view)
{
    bool ok = true;
    try {
        db_.connect(settings_.database(scrambled_));
    } catch (const DatabaseError& e) {
        log_.failure("", "the database is not connected", e.what());
        ok = false;
    }
    view.databaseConnected(ok);
    return ok;
}

}  // namespace updater

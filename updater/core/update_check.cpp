/*
 * Runs one check for updates from login to the list of items, reporting each stage to a CheckView.
 * The order matters: the product folder comes from the settings, version.ini must be read before
 * the signed manifest is compared with it, and that manifest decides which list files are fetched
 * into nowlog/, from which the items are built. A release that fails verification does not end the
 * check, and neither does a database that cannot be reached; other failures end it with a logged
 * step and a CheckFailure.
 */
#include "update_check.h"

#include "files.h"
#include "local_paths.h"
#include "signed_release.h"
#include "staging.h"
#include "text_codec.h"
#include "texts.h"
#include "version_number.h"

#include <fstream>
#include <iterator>
#include <map>
#include <set>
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
    // Names what is being attempted, for the log line in the catch below; it has to be set before
    // the calls it describes.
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
            // Folds ASCII letters only, independent of the locale, so bin, Bin and BIN are all
            // passed over and get no staging folder here.
            for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            if (upper != "BIN") ensureFolder(resolveChild(stagingDir(appDir), name));
        }

        step = "cannot fetch the server's version.ini";
        std::error_code ec;
        // An older copy may be spelled Version.ini. Where case matters it would stay beside the
        // fetched file, and resolveChild could then find the old one.
        std::filesystem::remove(resolveChild(appDir, "version.ini"), ec);
        ftp_.fetch(productDir_ + "version.ini", appDir / "version.ini", false, kVersionFileLimit);
        result.server = readVersionFile(resolveChild(appDir, "version.ini"));
        view.serverVersions(result.server);

        result.release = signedRelease(result);
        step = "cannot fetch the list files";
        fetchNewerListFiles(installed.client, result.release ? &*result.release : nullptr, view);
        result.rows = buildItems(view).items();
        step = "the release cannot be installed";
        // Runs on the finished rows, before a result exists, so a release with unusable names is
        // never offered.
        requireInstallableNames(result.rows);

        // Without a connection the check still succeeds. Once connected, though, a failing
        // statement below reaches the outer catch and fails the whole check.
        if (connectDatabase(view)) {
            step = "cannot read the installed database version";
            db_.execute(kVersionLogTable);
            // max over an empty table is NULL, so no value and an empty one are both taken as
            // version 1.
            std::string version = db_.scalar("select max(version_id) from version_log ").value_or("");
            view.installedDatabaseVersion(version.empty() ? "1" : version);
            result.databaseConnected = true;
            result.installedDatabase = version.empty() ? 1 : versionNumber(version);
        }
        return result;
    } catch (const std::exception& e) {
        // The type of the exception picks the failure: ListFileRefused and UnsafeNames have their
        // own, and the rest, a failed query included, count as Server.
        failure_ = dynamic_cast<const ListFileRefused*>(&e) ? CheckFailure::ListFile
                   : dynamic_cast<const UnsafeNames*>(&e)   ? CheckFailure::UnsafeNames
                                                            : CheckFailure::Server;
        log_.failure("", std::string("check failed: ") + step, e.what());
        return std::nullopt;
    }
}

// Absorbs only ReleaseRefused; another exception, such as one from reading the settings, goes on
// to run and ends the check. The result must already hold the server's versions.
std::optional<Manifest> UpdateCheck::signedRelease(CheckResult& result)
{
    try {
        return fetchSignedRelease(ftp_, productDir_, settings_.publisherKey(), result.server);
    } catch (const ReleaseRefused& e) {
        // What the server lists is still shown; the pass refuses to fetch any of it.
        result.releaseProblem = e.what();
        log_.note("",
                  "the release is not verified, the list files are taken as the server lists them and "
                  "nothing will be fetched",
                  e.what());
        return std::nullopt;
    }
}

std::vector<std::string> UpdateCheck::listRemoteFolders()
{
    ftp_.changeDir(productDir_);
    std::vector<std::string> folders;
    // The names come from the server and run joins them to the staging folder, so those that are
    // not plain are dropped.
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
    // The view is told after a failure too, and then shows the earlier listing again.
    view.remoteListing(remote_);
}

std::filesystem::path UpdateCheck::prepareListFolders()
{
    const std::filesystem::path& appDir = settings_.programDir();
    requireRealStaging(appDir);
    std::filesystem::path nowlog = stagingSubdir(appDir, "nowlog");
    std::filesystem::path log = stagingSubdir(appDir, "log");
    for (const auto& folder : {nowlog, log}) {
        ensureFolder(folder);
        // Tested after ensureFolder, since a link that already stood there would send the fetched
        // lists elsewhere.
        if (!isRealFolder(folder))
            throw std::runtime_error(folder.string() + " is not a folder of its own (a link?)");
    }
    std::error_code ec;
    // Lists of an earlier check must go, because buildItems reads whatever nowlog/ holds. Folders
    // and names starting with a dot stay.
    for (std::filesystem::directory_iterator it(nowlog, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (!it->path().filename().string().starts_with('.') && !it->is_directory(ignored))
            std::filesystem::remove(it->path(), ignored);
    }
    return nowlog;
}

void UpdateCheck::fetchNewerListFiles(int installedVersion, const Manifest* release, CheckView& view)
{
    std::filesystem::path nowlog = prepareListFolders();
    if (ftp_.connected()) {
        // list reads the current folder, so the change to log/ must come first.
        ftp_.changeDir(productDir_ + "log/");
        listRemoteFiles(view);
    }
    if (release)
        fetchSignedListFiles(installedVersion, *release, nowlog);
    else
        fetchListedListFiles(installedVersion, nowlog);
}

void UpdateCheck::fetchSignedListFiles(int installedVersion, const Manifest& release,
                                       const std::filesystem::path& nowlog)
{
    constexpr std::string_view kLogFolder = "log/";
    // Names the server really lists, filled by the first loop and used by the second to tell a
    // missing list file from a wrong one.
    std::set<std::string> listed;
    for (const RemoteEntry& e : remote_) {
        if (e.kind != EntryKind::File || !isPlainName(e.name)) continue;
        listed.insert(e.name);
        // An extra list file on the server is only noted, while one the manifest names and the
        // server lacks stops the check.
        if (installedVersion < listFileVersion(e.name) && !release.find(std::string(kLogFolder) + e.name))
            log_.note(std::string(kLogFolder) + e.name,
                      "a list file that is not part of the signed release: ignored");
    }
    for (const auto& [path, entry] : release.entries()) {
        if (!path.starts_with(kLogFolder)) continue;
        std::string name = path.substr(kLogFolder.size());
        // Only lists above the installed version matter: with 5 installed, a list for 5 is skipped
        // and one for 6 is fetched.
        if (!isPlainName(name) || installedVersion >= listFileVersion(name)) continue;
        if (!listed.contains(name))
            throw ListFileRefused("the signed release names the list file " + path +
                                  ", which the server does not list");
        std::filesystem::path local = resolveChild(nowlog, name);
        try {
            // The signed size is the limit for the transfer, and matchesSigned compares size and
            // digest of what arrived.
            ftp_.fetch(productDir_ + path, local, true, entry.size, matchesSigned(entry));
        } catch (const std::exception& e) {
            // Whatever went wrong, a lost connection included, becomes ListFileRefused, so run
            // reports CheckFailure::ListFile.
            throw ListFileRefused("the list file " + path +
                                  " is not the one the release signed: " + e.what());
        }
        keepListFile(local);
    }
}

// Used when no verified release exists: the server's own listing decides, and only kListFileLimit
// bounds each file. A failed fetch leaves here unchanged and ends the check as a Server failure.
void UpdateCheck::fetchListedListFiles(int installedVersion, const std::filesystem::path& nowlog)
{
    for (const RemoteEntry& e : remote_) {
        if (e.kind != EntryKind::File || !isPlainName(e.name)) continue;
        if (installedVersion >= listFileVersion(e.name)) continue;
        std::filesystem::path local = resolveChild(nowlog, e.name);
        ftp_.fetch(productDir_ + "log/" + e.name, local, true, kListFileLimit);
        keepListFile(local);
    }
}

// The hand-over installs log/ beside nowlog/: the same file, fetched once.
void UpdateCheck::keepListFile(const std::filesystem::path& fetched)
{
    // Binary mode keeps the copy in log/ byte for byte equal to the fetched file.
    std::ifstream in(fetched, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + fetched.string());
    std::u8string name = fetched.filename().u8string();
    // resolveChild takes UTF-8 as char, while u8string holds char8_t; the view reads the same
    // bytes and needs name alive until the call returns.
    writeFileAtomically(
        resolveChild(stagingSubdir(settings_.programDir(), "log"),
                     std::string_view(reinterpret_cast<const char*>(name.data()), name.size())),
        bytes);
}

// Depends on fetchNewerListFiles having filled nowlog/; the items come from that folder alone. The
// view gets the list files before the items made from them.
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
        // Only DatabaseError is tolerated here, and the view learns the outcome either way.
        log_.failure("", "the database is not connected", e.what());
        ok = false;
    }
    view.databaseConnected(ok);
    return ok;
}

}  // namespace updater

namespace updater {

// Gathers every problem before throwing, so a single UnsafeNames message covers the whole release.
void requireInstallableNames(const std::vector<Item>& rows)
{
    std::vector<std::string> problems;
    // Maps each case-folded path to the first name shown for it.
    std::map<std::string, std::string> byFoldedName;
    for (const Item& item : rows) {
        std::vector<std::string> parts;
        try {
            parts = itemPath(item);
        } catch (const std::exception&) {
            continue;  // such a row fails on its own in the pass, saying why
        }
        std::string shown = gbkToUtf8(item.name);
        std::string joined;
        for (const std::string& part : parts) {
            if (auto problem = windowsNameProblem(part)) problems.push_back(shown + " (" + *problem + ")");
            joined += (joined.empty() ? "" : "/") + part;
        }
        // emplace leaves an existing entry alone, so later spellings are compared with the first.
        // Bin/A.dll followed by bin/a.dll is a problem, as Windows would hold one file for both;
        // the same name listed twice is not.
        auto [it, added] = byFoldedName.emplace(foldCase(joined), shown);
        if (!added && it->second != shown)
            problems.push_back(it->second + " and " + shown + " (names that differ only in case)");
    }
    if (problems.empty()) return;
    std::string text = "names that Windows cannot hold: ";
    for (size_t i = 0; i < problems.size(); ++i) text += (i == 0 ? "" : "; ") + problems[i];
    throw UnsafeNames(text);
}

}  // namespace updater

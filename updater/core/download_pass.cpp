#include "download_pass.h"

#include "ini_file.h"
#include "local_paths.h"
#include "patches.h"
#include "signed_release.h"
#include "staging.h"
#include "text_codec.h"
#include "texts.h"
#include "version_number.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace updater {
namespace {

class RowFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

bool endsWithSql(const std::string& path)
{
    return path.size() >= 3 && equalsIgnoreCase(std::string_view(path).substr(path.size() - 3), "SQL");
}

// `file` is a file of its own (no link) with the signed size and digest.
bool holdsSigned(const std::filesystem::path& file, const ManifestEntry& expected)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec)) ||
        std::filesystem::file_size(file, ec) != static_cast<std::uintmax_t>(expected.size) || ec)
        return false;
    auto actual = describeFile(file);
    return actual && *actual == expected;
}

// Where the check's rows are staged: what an earlier pass left there may serve this
// one, once verified. A row whose path leaves the staging folder has none (it fails).
std::vector<std::string> stagedPaths(const std::vector<Item>& rows)
{
    std::vector<std::string> paths;
    for (const Item& item : rows) {
        try {
            paths.push_back(joined(itemPath(item)));
        } catch (const std::exception&) {
            // Its row fails when its turn comes.
        }
    }
    return paths;
}

}  // namespace

// Where one row comes from and goes to.
struct DownloadPass::Row {
    std::string name;   // as listed (GBK)
    std::string shown;  // the name for people (UTF-8)
    std::string path;   // the name less "bin/" for BIN items (GBK)
    bool scripts = false;
    std::string remote;              // on the server (UTF-8)
    std::string manifestPath;        // relative to the product folder (UTF-8)
    std::vector<std::string> parts;  // of the staged file under the staging folder (UTF-8)

    explicit Row(const Item& item, const std::string& productDir)
        : name(item.name), shown(gbkToUtf8(item.name)), scripts(isScriptItem(item)), parts(itemPath(item))
    {
        bool bin = isBinItem(item);
        path = bin ? name.substr(4) : name;
        manifestPath = (bin ? "bin/" : "") + joined(parts);
        remote = productDir + manifestPath;
    }
};

DownloadPass::DownloadPass(const Settings& settings, FtpClient& ftp, Database& db, UpdateLog& log)
    : settings_(settings), ftp_(ftp), db_(db), log_(log), journalFile_(settings.programDir())
{
}

PassOutcome DownloadPass::run(const PassInputs& inputs, PassView& view)
{
    const CheckResult& check = inputs.check;
    scriptVersion_ = 0;
    scriptLog_.clear();
    scriptFailed_ = false;
    PassOutcome outcome;

    manifest_ = nullptr;
    try {
        clearStagingForPass(settings_.programDir(), stagedPaths(check.rows));
        names_ = {};
        manifest_ = &signedRelease(inputs);
        journal_ = journalFile_.read();
        journal_.pass = manifest_->versions();
        if (check.installedDatabase) journal_.forgetScriptsUpTo(*check.installedDatabase);
        journalFile_.write(journal_);
    } catch (const std::exception& e) {
        refuse(inputs, view, e.what());
        outcome.refused = true;
        outcome.refusal = e.what();
        outcome.rowFailed = true;
        return outcome;
    }
    const VersionPair target = *manifest_->versions();

    // Every script due must run for the database to be at the release's version:
    // one that fails, or is left unticked, keeps it where it is.
    bool scriptsComplete = true;
    for (std::size_t i = 0; i < check.rows.size(); ++i) {
        const Item& item = check.rows[i];
        bool scriptRow = isScriptItem(item);
        if (!view.rowTicked(i)) {
            if (scriptRow &&
                (!check.installedDatabase || *check.installedDatabase < scriptVersion(item.name))) {
                scriptsComplete = false;
                log_.note(gbkToUtf8(item.name),
                          "a script due is left unticked: the database version is not raised");
            }
            view.rowPassed();
            continue;
        }
        view.rowStatus(i, RowStatus::Fetching);
        try {
            fetchRow(Row(item, check.productDir), inputs, view, outcome.plan);
            view.rowStatus(i, RowStatus::Done);
            view.rowPassed();
        } catch (const std::exception& e) {
            view.rowStatus(i, RowStatus::Failed);
            outcome.rowFailed = true;
            if (runsScript(item, inputs)) scriptsComplete = false;
            log_.failure(gbkToUtf8(item.name), scriptRow ? "script row failed" : "fetch failed", e.what());
        }
    }
    outcome.scriptFailed = scriptFailed_;
    scriptsComplete = scriptsComplete && !scriptFailed_;

    if (scriptsComplete) recordDatabase(inputs, outcome);
    addListFiles(outcome.plan);
    addFolders(outcome.plan);
    // The program's version claims the whole release: every ticked row, and the database's scripts.
    if (!outcome.rowFailed && scriptsComplete) outcome.plan.clientVersion = target.client;
    return outcome;
}

// The release the check verified; the pass reads nothing from the server that it does not name.
const Manifest& DownloadPass::signedRelease(const PassInputs& inputs)
{
    const CheckResult& check = inputs.check;
    if (!check.release)
        throw ReleaseRefused(check.releaseProblem.empty() ? "the check found no signed release"
                                                          : check.releaseProblem);
    requireNotOlder(*check.release, check.installedClient, check.installedDatabase);
    return *check.release;
}

// Whether a failure of this row leaves a script due unrun: a SCRIPTS row, or a file
// ending in sql that runs under the last script version while that is due.
bool DownloadPass::runsScript(const Item& item, const PassInputs& inputs) const
{
    const std::optional<int>& installed = inputs.check.installedDatabase;
    return isScriptItem(item) || (endsWithSql(item.name) && (!installed || *installed < scriptVersion_));
}

void DownloadPass::refuse(const PassInputs& inputs, PassView& view, const std::string& reason)
{
    log_.failure("", "the download was refused; nothing was fetched, run or installed", reason);
    for (std::size_t i = 0; i < inputs.check.rows.size(); ++i) {
        if (view.rowTicked(i))
            view.rowStatus(i, RowStatus::Failed);
        else
            view.rowPassed();
    }
}

void DownloadPass::fetchRow(const Row& row, const PassInputs& inputs, PassView& view, InstallPlan& plan)
{
    const std::optional<int>& installed = inputs.check.installedDatabase;
    if (row.scripts) {
        scriptVersion_ = scriptVersion(row.name);
        if (!installed) throw RowFailed("the database is not connected: the script cannot run");
    }
    bool scriptDue = installed && *installed < scriptVersion_;
    const ManifestEntry* expected = manifest_->find(row.manifestPath);
    if (expected == nullptr) {
        // A script the database has already run need not be part of the release.
        if (row.scripts && !scriptDue) {
            log_.note(row.shown, "the database has this script already and the release does not hold it");
            return;
        }
        throw RowFailed("the file is not part of the signed release");
    }
    // A script's file is installed like any other, even when the database has it
    // already (an earlier pass ran it and stopped before the install).
    auto target = makePathThroughRealFolders(stagingDir(settings_.programDir()), row.parts, names_);
    if (!target)
        throw RowFailed(
            "the staging folder has no folder of its own for this file (a link or a file is in the way)");
    // A due script runs from its staged copy, so it is fetched whatever is installed.
    if (!(scriptDue && endsWithSql(row.path)) && alreadyInstalled(row, *expected)) {
        log_.note(row.shown, "the installed copy is the signed one already: not fetched");
        return;
    }
    if (holdsSigned(*target, *expected)) {
        log_.note(row.shown, "the staged copy from an earlier pass is the signed one already: not fetched");
    } else if (!patchedFromInstalled(row, *expected, *target, view)) {
        view.expectedSize(ftp_.size(row.remote));
        ftp_.fetch(row.remote, *target, true, expected->size, matchesSigned(*expected));
    }
    plan.files.push_back({*target, joined(row.parts), *expected});
    if (inputs.check.databaseConnected && scriptDue && endsWithSql(row.path)) runScript(row, *expected, view);
}

// The program folder's copy of the row's file is the signed one already. It is then
// left out of the install: untouched, it is the release's file whether the install
// completes or is rolled back, so the folder stays all old or all new either way.
bool DownloadPass::alreadyInstalled(const Row& row, const ManifestEntry& expected) const
{
    auto installed = pathThroughRealFolders(settings_.programDir(), row.parts, names_);
    return installed && holdsSigned(*installed, expected);
}

// Makes the staged file from the installed copy and a signed patch whose base that
// copy is, where the release has one. False (and nothing staged) when it has none
// or any step fails: the file is then fetched whole. The patch and the patched
// file lie beside the staged file only while they are worked on.
bool DownloadPass::patchedFromInstalled(const Row& row, const ManifestEntry& expected,
                                        const std::filesystem::path& target, PassView& view)
{
    const std::vector<Patch> patches = patchesFor(*manifest_, row.manifestPath, expected.sha256);
    auto installed = pathThroughRealFolders(settings_.programDir(), row.parts, names_);
    std::error_code ec;
    if (patches.empty() || !installed ||
        !std::filesystem::is_regular_file(std::filesystem::symlink_status(*installed, ec)))
        return false;
    std::filesystem::path patchFile = target;
    patchFile += ".patch";
    std::filesystem::path patched = target;
    patched += ".patched";
    try {
        const std::string base = readPatchBase(*installed);
        DigestBuilder digest;
        digest.add(base);
        const Digest baseDigest = digest.finish().sha256;
        auto patch = std::find_if(patches.begin(), patches.end(),
                                  [&](const Patch& p) { return p.base == baseDigest; });
        if (patch == patches.end()) {
            log_.note(row.shown, "no patch of the release starts from the installed copy: fetched whole");
            return false;
        }
        const std::string productDir = row.remote.substr(0, row.remote.size() - row.manifestPath.size());
        view.expectedSize(patch->entry.size);
        ftp_.fetch(productDir + patch->path, patchFile, true, patch->entry.size, matchesSigned(patch->entry));
        applyPatch(base, patchFile, patched, expected);
        std::filesystem::rename(patched, target);
    } catch (const std::exception& e) {
        log_.note(row.shown, "the patch from the installed copy failed: fetched whole", e.what());
        std::filesystem::remove(patchFile, ec);
        std::filesystem::remove(patched, ec);
        return false;
    }
    std::filesystem::remove(patchFile, ec);
    log_.note(row.shown, "made from the installed copy and a signed patch");
    return true;
}

void DownloadPass::runScript(const Row& row, const ManifestEntry& entry, PassView& view)
{
    std::string digest = toHex(entry.sha256.data(), entry.sha256.size());
    scriptLog_.clear();
    view.scriptLog(scriptLog_);
    std::string sql;
    auto staged = pathThroughRealFolders(stagingDir(settings_.programDir()), row.parts, names_);
    std::ifstream in(staged.value_or(std::filesystem::path()), std::ios::binary);
    if (!staged || !in) {
        scriptFailed_ = true;
        throw RowFailed("the script cannot be read");
    }
    sql.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    scriptLog_ = "#" + row.path + "\r\n" + sql + "\r";
    view.scriptLog(scriptLog_);
    if (journal_.scriptDone(row.manifestPath, digest)) {
        log_.note(row.shown, "ran to its end in an interrupted pass: not run again");
        return;
    }
    try {
        db_.execute(sql);
    } catch (const std::exception& e) {
        scriptFailed_ = true;
        throw RowFailed(std::string("the script failed: ") + e.what());
    }
    journal_.scripts.push_back({scriptVersion_, digest, row.manifestPath});
    try {
        journalFile_.write(journal_);
    } catch (const std::exception& e) {
        log_.failure(row.shown, "the script ran but the journal cannot record it", e.what());
    }
}

void DownloadPass::recordDatabase(const PassInputs& inputs, PassOutcome& outcome)
{
    if (!inputs.check.databaseConnected) {
        log_.note("", "the database is not connected: its version is not recorded");
        return;
    }
    int version = manifest_->versions()->database;
    try {
        db_.insertVersionLog({std::to_string(version), inputs.hostIp,
                              scriptLog_.empty() ? utf8ToGbk(text::kNoScript) : scriptLog_});
        outcome.databaseRecorded = true;
        settings_.writeDatabaseVersion(version);
        journal_.forgetScriptsUpTo(version);
        journalFile_.write(journal_);
    } catch (const std::exception& e) {
        log_.failure("",
                     outcome.databaseRecorded
                         ? "the database version is recorded in version_log, not in datainit.inf"
                         : "cannot record the update in version_log",
                     e.what());
    }
}

void DownloadPass::addListFiles(InstallPlan& plan)
{
    for (const char* folder : {"nowlog", "log"}) {
        std::filesystem::path dir = stagingSubdir(settings_.programDir(), folder);
        if (!isRealFolder(dir)) continue;
        for (const auto& file : listFiles(dir)) {
            std::string name = file.filename().string();
            const ManifestEntry* expected = manifest_->find("log/" + name);
            auto actual = describeFile(file);
            if (expected == nullptr || !actual || *actual != *expected) {
                log_.note(std::string(folder) + "/" + name,
                          "a list file that is not part of the signed release: not installed");
                continue;
            }
            plan.files.push_back({file, dir.filename().string() + "/" + name, *expected});
        }
    }
}

// The staging tree's folders, empty ones included, are the release's too.
void DownloadPass::addFolders(InstallPlan& plan)
{
    plan.folders = stagedFolders(settings_.programDir());
}

}  // namespace updater

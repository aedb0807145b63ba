#include "install.h"

#include "files.h"
#include "ini_file.h"
#include "local_paths.h"
#include "settings.h"
#include "staging.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

namespace updater {
namespace {

constexpr const char* kNewSuffix = ".upd-new";

std::filesystem::path tempFor(const std::filesystem::path& target)
{
    std::filesystem::path temp = target;
    temp += kNewSuffix;
    return temp;
}

std::filesystem::path folderOrCurrent(const std::filesystem::path& file)
{
    std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

bool present(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

// Removes a file or link (never a folder); quiet when there is none.
void removeFile(const std::filesystem::path& p)
{
    if (!present(p) || isRealFolder(p)) return;
    std::error_code ec;
    if (!std::filesystem::remove(p, ec) && ec) throw std::system_error(ec, "cannot remove " + p.string());
}

// Where the journal's `relative` lies in the program folder; nullopt when it is
// no path inside it, or a folder on its way is a link (or no folder at all).
std::optional<std::filesystem::path> confined(const std::filesystem::path& programDir,
                                              std::string_view relative, FolderNames& names)
{
    auto parts = relativeComponents(relative);
    if (!parts) return std::nullopt;
    std::filesystem::path at = programDir;
    for (const std::string& part : *parts) {
        if (at != programDir && present(at) && !isRealFolder(at)) return std::nullopt;
        at = names.resolveChild(at, part);
    }
    return at;
}

std::string refused(const std::string& relative)
{
    return relative + ": no path inside the program folder, or one through a link; ignored";
}

// Puts the whole backup of `target` back. False when there is none: the backup is
// missing or differs from its digest, and `target` is not what it describes.
bool putBack(const std::filesystem::path& programDir, const InstallRecord::File& file,
             const std::filesystem::path& target, FolderNames& names)
{
    auto backup = confined(programDir, std::string(kBackupFolder) + "/" + file.path, names);
    if (backup && digestOf(*backup) == file.backup) {
        restoreFile(*backup, target, *file.backup);
        return true;
    }
    // A roll-back stopped the hard way may have put it back already.
    return digestOf(target) == file.backup;
}

// Copies the staged file into `temp`, checking on the way that it is still what
// the signed manifest names. Not flushed: flushEntries does that for every file.
void copyVerified(const StagedFile& file, const std::filesystem::path& temp)
{
    std::ifstream in(file.staged, std::ios::binary);
    if (!in) throw InstallError("cannot read the staged file " + file.staged.string());
    NewFile out(temp);
    DigestBuilder digest;
    std::string buffer(1 << 20, '\0');
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::string_view piece(buffer.data(), static_cast<size_t>(in.gcount()));
        if (piece.empty()) break;
        digest.add(piece);
        out.write(piece);
    }
    if (in.bad()) throw InstallError("cannot read the staged file " + file.staged.string());
    if (digest.finish() != file.expected)
        throw InstallError("the staged file " + file.staged.string() + " differs from the signed release");
    out.close();
}

// Puts the staged file at `temp`: moved where both lie on one file system (true),
// else a verified copy. The pass verified the staged file as it arrived; a move
// trusts that, and only a size other than the signed one refuses it.
bool takeStaged(const StagedFile& file, const std::filesystem::path& temp)
{
    std::error_code ec;
    if (std::filesystem::symlink_status(file.staged, ec).type() != std::filesystem::file_type::regular)
        throw InstallError("the staged file " + file.staged.string() + " is gone or not a plain file");
    auto size = std::filesystem::file_size(file.staged, ec);
    if (ec || static_cast<std::int64_t>(size) != file.expected.size)
        throw InstallError("the staged file " + file.staged.string() + " differs from the signed release");
    if (moveWithinFileSystem(file.staged, temp)) return true;
    copyVerified(file, temp);
    return false;
}

// Flushes the folders that hold `entries`, each once.
void syncFoldersOf(const std::vector<std::filesystem::path>& entries)
{
    std::set<std::filesystem::path> folders;
    for (const auto& entry : entries) folders.insert(folderOrCurrent(entry));
    for (const auto& folder : folders) syncFolder(folder);
}

}  // namespace

struct Installer::Target {
    const StagedFile* file = nullptr;
    std::string relative;  // as found in the program folder
    std::filesystem::path path;
    std::filesystem::path temp;
    std::filesystem::path backup;
    bool existed = false;
    bool moved = false;   // the staged file itself went to `temp` (not a copy of it)
    bool placed = false;  // `temp` took the target's place
};

Installer::Installer(std::filesystem::path programDir, UpdateLog& log)
    : programDir_(std::move(programDir)), log_(log), journal_(programDir_)
{
}

// Follows the first `count` of `parts` from the program folder: each folder found
// whatever its case, recorded to be made when missing, refused when something
// else stands in its place. `relative` is the path as found.
std::filesystem::path Installer::resolveFolders(const std::vector<std::string>& parts, std::size_t count,
                                                const std::string& wanted, std::string& relative,
                                                InstallRecord& record, FolderNames& names) const
{
    std::filesystem::path at = programDir_;
    relative.clear();
    for (size_t i = 0; i < parts.size(); ++i) {
        at = names.resolveChild(at, parts[i]);
        relative += (i == 0 ? "" : "/") + at.filename().string();
        if (i == count) break;
        if (!present(at)) {
            if (std::find(record.folders.begin(), record.folders.end(), relative) == record.folders.end())
                record.folders.push_back(relative);
        } else if (!isRealFolder(at)) {
            throw InstallError(at.string() + " is in the way of " + wanted + ": it is no folder of its own");
        }
    }
    return at;
}

std::vector<Installer::Target> Installer::resolve(const InstallPlan& plan, InstallRecord& record) const
{
    FolderNames names;
    for (const std::string& folder : plan.folders) {
        auto parts = relativeComponents(folder);
        if (!parts) throw InstallError(folder + " is no path inside the program folder");
        std::string relative;
        resolveFolders(*parts, parts->size(), folder, relative, record, names);
    }
    std::vector<Target> targets;
    std::map<std::string, size_t> byName;  // a later file for the same target replaces an earlier one
    for (const StagedFile& file : plan.files) {
        auto parts = relativeComponents(file.target);
        if (!parts) throw InstallError(file.target + " is no path inside the program folder");
        Target t;
        t.file = &file;
        std::filesystem::path at =
            resolveFolders(*parts, parts->size() - 1, file.target, t.relative, record, names);
        if (isRealFolder(at)) throw InstallError("a folder stands where " + at.string() + " belongs");
        t.path = at;
        t.temp = tempFor(at);
        t.backup = programDir_ / kBackupFolder / pathFromUtf8(t.relative);
        t.existed = present(at);
        auto [it, added] = byName.emplace(foldCase(t.relative), targets.size());
        if (added)
            targets.push_back(std::move(t));
        else
            targets[it->second] = std::move(t);
    }
    for (const Target& t : targets) record.files.push_back({t.existed, t.relative, std::nullopt});
    return targets;
}

void Installer::prepare(std::vector<Target>& targets, const InstallRecord& record)
{
    for (const std::string& folder : record.folders) {
        std::error_code ec;
        std::filesystem::create_directory(programDir_ / pathFromUtf8(folder), ec);
        if (ec)
            throw std::system_error(
                ec, "cannot make the folder " + (programDir_ / pathFromUtf8(folder)).string());
    }
    std::vector<std::filesystem::path> temps;
    for (Target& t : targets) {
        removeFile(t.temp);
        t.moved = takeStaged(*t.file, t.temp);
        if (t.existed) copyPermissions(t.path, t.temp);
        temps.push_back(t.temp);
    }
    // Every new file is on the disk before the first target changes.
    flushEntries(temps);
}

// Keeps every target that exists in the backup folder, then records all the
// backups in the journal in one write: no target has changed yet.
void Installer::backUp(const std::vector<Target>& targets, Journal& journal)
{
    std::vector<std::filesystem::path> backups;
    for (size_t i = 0; i < targets.size(); ++i) {
        const Target& t = targets[i];
        if (!t.existed) continue;
        std::error_code ec;
        std::filesystem::create_directories(t.backup.parent_path(), ec);
        if (ec) throw std::system_error(ec, "cannot make the folder " + t.backup.parent_path().string());
        // Only a backup the journal knows whole is ever put back.
        journal.install->files[i].backup = backupFile(t.path, t.backup, Flush::later);
        backups.push_back(t.backup);
    }
    if (backups.empty()) return;
    syncFoldersOf(backups);
    journal_.write(journal);
}

void Installer::replace(std::vector<Target>& targets, Journal& journal)
{
    std::vector<std::filesystem::path> placed;
    for (size_t i = 0; i < targets.size(); ++i) {
        Target& t = targets[i];
        try {
            replaceFile(
                t.temp, t.path,
                [&](const std::system_error& busy) {
                    log_.note(t.relative, "in use; trying again for a few seconds", busy.what());
                },
                Flush::later);
        } catch (...) {
            // The target is as it was: its backup is not needed to put it back.
            if (t.existed) {
                dropBackup(t.path, t.backup);
                journal.install->files[i].backup.reset();
            }
            throw;
        }
        t.placed = true;
        placed.push_back(t.path);
    }
    syncFoldersOf(placed);
}

// After a failure, before the roll-back: the files moved out of the staging
// folder go back there, so that the staging folder is as the pass left it.
// One that cannot go back is fetched again by the next pass.
void Installer::giveBack(const std::vector<Target>& targets)
{
    for (const Target& t : targets) {
        if (!t.moved) continue;
        std::error_code ec;
        std::filesystem::rename(t.placed ? t.path : t.temp, t.file->staged, ec);
    }
}

void Installer::install(const InstallPlan& plan)
{
    InstallRecord record;
    record.clientVersion = plan.clientVersion;
    Journal journal;
    std::vector<Target> targets;
    try {
        // Anything in the way is found before the program folder changes.
        targets = resolve(plan, record);
        journal = journal_.read();
        if (journal.install)
            throw InstallError("an earlier install is not finished; start the updater again to finish it");
        // Backups an earlier install left behind belong to nothing any more.
        std::error_code ec;
        std::filesystem::remove_all(programDir_ / kBackupFolder, ec);
        journal.install = record;
        journal_.write(journal);
    } catch (const InstallError&) {
        throw;
    } catch (const std::exception& e) {
        throw InstallError(e.what());
    }
    try {
        prepare(targets, record);
        backUp(targets, journal);
        replace(targets, journal);
        journal.install->installed = true;
        journal_.write(journal);
    } catch (const std::exception& e) {
        std::string reason = e.what();
        giveBack(targets);
        try {
            for (const std::string& line : rollBack(programDir_, *journal.install)) log_.note("", line);
            journal.install.reset();
            journal_.write(journal);
        } catch (const std::exception& undo) {
            reason += "; putting the old files back failed too (" + std::string(undo.what()) +
                      "), the next start of the updater tries again";
        }
        throw InstallError(reason);
    }
}

void removeLeftBeside(const std::filesystem::path& file)
{
    const std::string prefix = file.filename().string() + std::string(kBesideMark);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folderOrCurrent(file), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() > prefix.size() && equalsIgnoreCase(name.substr(0, prefix.size()), prefix) &&
            !isRealFolder(it->path())) {
            std::error_code kept;
            std::filesystem::remove(it->path(), kept);  // what cannot go stays for a look
        }
    }
}

void removeNewFilesLeft(const std::filesystem::path& programDir)
{
    std::vector<std::filesystem::path> left;
    std::error_code ec;
    // Links to folders are not followed: only what lies in the program folder itself.
    for (std::filesystem::recursive_directory_iterator it(programDir, ec), end; !ec && it != end;
         it.increment(ec))
        if (it->path().filename().string().ends_with(kNewSuffix)) left.push_back(it->path());
    for (const auto& file : left)
        if (!isRealFolder(file)) std::filesystem::remove(file, ec);  // what cannot go stays for a look
}

LeftAlone rollBack(const std::filesystem::path& programDir, const InstallRecord& record)
{
    LeftAlone leftAlone;
    FolderNames names;
    std::string failures;
    auto attempt = [&](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            failures += (failures.empty() ? "" : "; ") + std::string(e.what());
        }
    };
    for (auto f = record.files.rbegin(); f != record.files.rend(); ++f) {
        auto target = confined(programDir, f->path, names);
        if (!target) {
            leftAlone.push_back(refused(f->path));
            continue;
        }
        attempt([&] {
            removeFile(tempFor(*target));
            removeLeftBeside(*target);
        });
        if (!f->existed) {
            attempt([&] { removeFile(*target); });
        } else if (f->backup) {
            // Without a whole backup the file was never replaced.
            attempt([&] {
                if (!putBack(programDir, *f, *target, names))
                    leftAlone.push_back(f->path + ": its backup is missing or not whole; left as it is");
            });
        }
    }
    for (auto folder = record.folders.rbegin(); folder != record.folders.rend(); ++folder) {
        auto made = confined(programDir, *folder, names);
        if (!made) {
            leftAlone.push_back(refused(*folder));
            continue;
        }
        std::error_code ec;
        if (isRealFolder(*made)) std::filesystem::remove(*made, ec);  // only when empty
    }
    if (!failures.empty()) throw std::runtime_error(failures);
    std::error_code ec;
    std::filesystem::remove_all(programDir / kBackupFolder, ec);
    return leftAlone;
}

LeftAlone rollForward(const std::filesystem::path& programDir, const InstallRecord& record)
{
    LeftAlone leftAlone;
    FolderNames names;
    for (const auto& f : record.files) {
        if (auto target = confined(programDir, f.path, names))
            removeFile(tempFor(*target));
        else
            leftAlone.push_back(refused(f.path));
    }
    if (record.clientVersion) Settings(programDir, std::nullopt).writeClientVersion(*record.clientVersion);
    std::error_code ec;
    std::filesystem::remove_all(programDir / kBackupFolder, ec);
    clearStagingAfterInstall(programDir);
    return leftAlone;
}

}  // namespace updater

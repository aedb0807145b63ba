// Installing the files a pass fetched and verified: all of them or none.
//
// First every staged file is moved to a new name beside its target, where the
// staging folder and the target share a file system (the pass verified it as it
// arrived; a size other than the signed one refuses it), or else copied there
// and verified against the signed manifest on the way; then all of them are
// flushed to the disk together, so that a full disk or a staged file gone fails
// the install before anything in the program folder has changed. Then every
// target is kept in the backup folder UpdateBackup/, the journal records all
// the backups in one write, and each new file is renamed over its target
// (keeping the target's permissions; a target in use is retried for a short
// while), the folders flushed once each. A failure at any point puts the moved
// files back into the staging folder, every replaced file back and removes every
// added one. The journal records the install before it starts and marks it
// complete once every file is in place, so that an updater stopped in the middle
// rolls it back (or, when it was complete, finishes it) at its next start; the
// staged files it had moved are then gone, and the next pass fetches them again.
#pragma once

#include "journal.h"
#include "local_paths.h"
#include "manifest.h"
#include "update_log.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace updater {

inline constexpr const char* kBackupFolder = "UpdateBackup";

struct StagedFile {
    std::filesystem::path staged;  // where the pass left it, in the staging folder
    std::string target;            // relative to the program folder, "/" separated (UTF-8)
    ManifestEntry expected;
};

struct InstallPlan {
    std::vector<StagedFile> files;
    // Folders of the release, relative to the program folder ("/" separated, UTF-8,
    // each after its parent): made when missing, even when no file goes into them.
    std::vector<std::string> folders;
    // What client_version becomes once every file is in place; nullopt: it stays.
    std::optional<int> clientVersion;
};

class InstallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Installer {
public:
    Installer(std::filesystem::path programDir, UpdateLog& log);

    // Puts every file of the plan in place, or none: on a failure every replaced
    // file is put back, the staged files are back in the staging folder, and
    // InstallError says why.
    void install(const InstallPlan& plan);

private:
    struct Target;
    std::vector<Target> resolve(const InstallPlan& plan, InstallRecord& record) const;
    std::filesystem::path resolveFolders(const std::vector<std::string>& parts, std::size_t count,
                                         const std::string& wanted, std::string& relative,
                                         InstallRecord& record, FolderNames& names) const;
    void prepare(std::vector<Target>& targets, const InstallRecord& record);
    void backUp(const std::vector<Target>& targets, Journal& journal);
    void replace(std::vector<Target>& targets, Journal& journal);
    void giveBack(const std::vector<Target>& targets);

    std::filesystem::path programDir_;
    UpdateLog& log_;
    JournalFile journal_;
};

// What a roll-back or roll-forward left alone, one line each: paths of the record
// that lie outside the program folder or pass through a link, files whose backup
// is missing or not whole.
using LeftAlone = std::vector<std::string>;

// Undoes what an install recorded in `record` did: puts back every file it
// replaced whose backup is whole (one that is not was never replaced), removes
// what it added (new files, their temporary files, the folders it made), and
// empties the backup folder. Throws when something cannot be put back.
LeftAlone rollBack(const std::filesystem::path& programDir, const InstallRecord& record);

// Finishes an install whose every file is in place: records its client version,
// drops the backups and empties the staging folder of files.
LeftAlone rollForward(const std::filesystem::path& programDir, const InstallRecord& record);

// Removes every new file an install left beside its target, anywhere in the
// program folder: for an install whose journal is lost, whose files are each
// their old or their new version.
void removeNewFilesLeft(const std::filesystem::path& programDir);

// Removes what a writer stopped the hard way left beside `file` (the files
// written and renamed over it, named with kBesideMark), whatever their case;
// never a folder. Only for a moment when nothing else writes `file`.
void removeLeftBeside(const std::filesystem::path& file);

}  // namespace updater

// File operations an update must be able to count on, whatever happens to the
// machine in between: a new file counts only once its data is on the disk, a
// file is replaced by renaming a complete new one over it, and what it replaced
// can be put back. A copy counts once it is whole: it is written under a name
// beside its own, flushed, read back and compared with its source (size and
// SHA-256) before it takes its name.
//
// Every failure throws std::system_error naming the file and the system's reason.
#pragma once

#include "manifest.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace updater {

// A file written from its first byte: created exclusively (an entry of that name,
// a link included, fails it), and flushed to the disk by commit() (close() only
// closes it, for a file that is checked again before it counts).
class NewFile {
public:
    explicit NewFile(const std::filesystem::path& file);
    // Continues the existing regular file `file` (a link there fails it): `existing`
    // hears every byte it holds, and what is written goes after them.
    NewFile(const std::filesystem::path& file, const std::function<void(std::string_view)>& existing);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    void write(std::string_view bytes);
    // Flushes the data to the disk and closes the file.
    void commit();
    void close();

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::filesystem::path file_;
};

// Writes `bytes` as the whole of `file` in one step: a file beside it is written,
// flushed and renamed over it. A failure leaves `file` as it was and nothing beside it.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// What the files beside `file` that are written and renamed over it are called:
// `file`'s name, then this mark, then a part of their own.
inline constexpr std::string_view kBesideMark = ".tmp-";

// Size and SHA-256 of the entry `file` itself, never followed: a file's bytes, a
// link's target as text. nullopt when there is none or it cannot be read.
std::optional<ManifestEntry> digestOf(const std::filesystem::path& file);

// Gives `file` the permissions of `model`, the file it is about to replace.
void copyPermissions(const std::filesystem::path& model, const std::filesystem::path& file);

// When a change is made durable: at once, or with a later flushEntries of many
// changes together.
enum class Flush { now, later };

// Renames `from` over `to`, replacing `to` (a link there is replaced, never
// followed). While `to` is busy (in use in a way that forbids replacing it) the
// rename is retried for a short while; `onBusy` hears of it before the first retry.
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to,
                 const std::function<void(const std::system_error&)>& onBusy = {}, Flush flush = Flush::now);

// Renames `from` to the new name `to` where both lie on one file system and
// returns true; false, with nothing changed, where they do not. Not flushed.
bool moveWithinFileSystem(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes `backup` hold what `file` holds now, before `file` is replaced, and
// returns the backup's digest: a second name for the file where the system allows
// it, else a whole copy (a failure leaves no `backup` and nothing beside it).
ManifestEntry backupFile(const std::filesystem::path& file, const std::filesystem::path& backup,
                         Flush flush = Flush::now);

// After a replace of `file` that failed: `file` is what it was before backupFile,
// and `backup` is gone.
void dropBackup(const std::filesystem::path& file, const std::filesystem::path& backup);

// Puts `backup`, whose digest is `expected`, back in the place of `file`,
// whatever `file` is now. Across file systems a copy beside `file` is renamed
// over it once it reads back as `expected` (else `file` stays as it is).
void restoreFile(const std::filesystem::path& backup, const std::filesystem::path& file,
                 const ManifestEntry& expected);

// Makes the latest changes of `folder`'s entries (new files, renames) durable.
void syncFolder(const std::filesystem::path& folder);

// Makes `entries` durable, their data and their names, in as few flushes as the
// system allows: on Linux one flush of each file system they lie on (however
// many files and folders changed there); on Windows, which flushes no file
// system for a program and writes renames through already, each file's data.
void flushEntries(const std::vector<std::filesystem::path>& entries);

}  // namespace updater

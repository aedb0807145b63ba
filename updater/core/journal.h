// The update journal, update.journal in the program folder: what an update has
// under way, so that an updater that was stopped in the middle (a power cut, a
// killed process) finds out at its next start and finishes the job first.
//
// It records a pass in progress with the versions it installs, every script
// that ran to its end (until the database's recorded version covers it, so that
// a pass taken up again never runs it twice), and an install in progress: the
// files it replaces (and whether each existed before, and once its backup is
// whole, the backup's size and digest), the folders it makes, and once every
// file is in place, that it is complete. Each change rewrites the whole file in
// one step; its last line holds the SHA-256 of all before it, so that a journal
// torn or damaged on the disk is never taken for a shorter one.
//
//   LUMORA-UPDATE-JOURNAL 2
//   pass <client_version> <database_version>
//   script <version> <sha256> <path>
//   install <client_version or ->
//   folder <path>
//   file <1 when it existed before, else 0> <path>
//   backup <sha256> <size>           (of the file on the line before)
//   installed
//   end <sha256 of every line before>
//
// Paths are relative to the program folder, "/" separated, UTF-8. A journal of
// the first form (header "LUMORA-UPDATE-JOURNAL 1", no backup and no end lines)
// still reads; none of its backups counts as whole.
#pragma once

#include "manifest.h"
#include "settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace updater {

inline constexpr const char* kJournalFile = "update.journal";

struct ScriptRecord {
    int version = 0;
    std::string sha256;  // hex
    std::string path;    // the row's path on the server, relative to the product folder
    bool operator==(const ScriptRecord&) const = default;
};

struct InstallRecord {
    struct File {
        bool existed = false;
        std::string path;
        // The backup in UpdateBackup/ once it is whole; only such a backup is ever put back.
        std::optional<ManifestEntry> backup;
        bool operator==(const File&) const = default;
    };
    std::optional<int> clientVersion;  // what client_version becomes once installed
    std::vector<std::string> folders;  // made by the install, parents first
    std::vector<File> files;
    bool installed = false;  // every file is in place
    bool operator==(const InstallRecord&) const = default;
};

struct Journal {
    std::optional<VersionPair> pass;
    std::vector<ScriptRecord> scripts;
    std::optional<InstallRecord> install;

    bool empty() const { return !pass && scripts.empty() && !install; }
    bool scriptDone(const std::string& path, const std::string& sha256) const;
    // Forgets the scripts the database's recorded version `version` covers.
    void forgetScriptsUpTo(int version);
    bool operator==(const Journal&) const = default;

    std::string serialize() const;
    // nullopt when the text is not a journal.
    static std::optional<Journal> parse(std::string_view text);
};

class JournalFile {
public:
    explicit JournalFile(const std::filesystem::path& programDir);

    // The journal as it lies on disk; an empty one when there is none. Throws
    // std::runtime_error when the file is there but cannot be read as a journal.
    Journal read() const;
    // Replaces the journal in one step; an empty journal removes the file.
    void write(const Journal& journal) const;
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace updater

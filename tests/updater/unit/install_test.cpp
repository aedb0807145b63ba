/*
 * Tests installing a verified release, rolling it back when a step fails, and recovering at the
 * next start from a stop in between. Files are staged with their digests into a plan, which goes
 * to Installer directly or through handOver; recovery instead works from the journal and the
 * backup folder on disk. Most tests take a snapshot of the whole tree before the call and compare
 * it afterwards, so a stray backup, temporary file or changed byte shows up. Faults are real ones,
 * such as full disks, immutable files and links leading outside, and tests that need root or links
 * skip without them.
 */
#include "handover.h"
#include "install.h"
#include "journal.h"
#include "program_start.h"
#include "recovery.h"
#include "staging.h"

#include "faults.h"
#include "ini_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <sys/stat.h>
#endif

#include <chrono>
#include <functional>
#include <map>
#include <thread>

using namespace updater;

namespace {

// Lists every entry as one sorted line with its content: "a.dll = old a" for a file, "data/" for a
// folder, "x -> target" for a link. Two equal lists therefore mean the same names, file bytes and
// link targets, but permissions are not covered. Links are tested first because is_directory and
// readFile would both follow them.
std::vector<std::string> tree(const std::filesystem::path& dir)
{
    std::vector<std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::end(it); ++it) {
        std::string name = it->path().lexically_relative(dir).generic_string();
        if (it->is_symlink())
            name += " -> " + std::filesystem::read_symlink(it->path()).string();
        else if (it->is_directory())
            name += "/";
        else
            name += " = " + readFile(it->path());
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

using Names = std::vector<std::string>;

// What a replaced file must keep of the old one: its permissions (POSIX), its
// hidden and system attributes (Windows).
#ifdef _WIN32
constexpr unsigned kSpecialAccess = FILE_ATTRIBUTE_HIDDEN;

// The other attribute bits are masked out, so that one the system sets by itself when a file is
// written, such as the archive bit, does not upset the comparison.
unsigned access(const std::filesystem::path& p)
{
    return ::GetFileAttributesW(p.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

void setAccess(const std::filesystem::path& p, unsigned value)
{
    ::SetFileAttributesW(p.c_str(), value);
}
#else
// A file newly made by a stream has no execute permission, so finding 0750 afterwards shows that
// the mode was carried over from the old file.
constexpr unsigned kSpecialAccess = 0750;

unsigned access(const std::filesystem::path& p)
{
    struct stat st {};
    // lstat looks at the link itself rather than its target, and the mask below drops the file
    // type, leaving the permission bits.
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

void setAccess(const std::filesystem::path& p, unsigned value)
{
    chmod(p.c_str(), value);
}
#endif

// A program folder at version 2 with its staging folder holding a verified release 3.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(dir / "datainit.inf", "[lkdatacont]\r\nclient_version=2\r\ndatabase_version=6\r\n");
        writeFile(dir / "a.dll", "old a");
        // The unusual access is set on a.dll so that a test replacing it can tell whether the old
        // file's access was kept.
        setAccess(dir / "a.dll", kSpecialAccess);
        writeFile(dir / "c.dll", "old c");
        writeFile(outside / "victim", "outside");
        std::filesystem::create_directories(dir / "Update" / "nowlog");
    }

    // Stages `content` as the release's `target` and adds it to the plan.
    void stage(const std::string& target, const std::string& content)
    {
        std::filesystem::path staged = dir / "Update" / target;
        writeFile(staged, content);
        // The digest is taken now, so a staged file changed later no longer matches its plan
        // entry. The plan is installed in the order of the stage() calls, which the rollback tests
        // rely on.
        plan.files.push_back({staged, target, *describeFile(staged)});
    }

    // Reads the journal from disk at each call, so a test sees what a new start of the updater
    // would see.
    Journal journal() const { return JournalFile(dir.path()).read(); }

    // Must stay above log, whose initializer uses its path: members are built in the order of
    // their declaration.
    TempDir dir;
    TempDir outside;
    InstallPlan plan;
    UpdateLog log{dir.path()};
};

}  // namespace

TEST_F(InstallTest, PutsEveryFileInPlaceKeepingPermissionsThenFinishes)
{
    stage("a.dll", "new a");
    // Neither data nor data/sub exists in the program folder yet, so the install has to make both.
    stage("data/sub/readme.txt", "new readme");
    stage("nowlog/3.ini", "list");
    plan.clientVersion = 3;
    std::vector<std::filesystem::path> started;
    // Adds the program's name to the settings written by SetUp; the versions 2 and 6 stay in the
    // file.
    writeFile(dir / "datainit.inf",
              readFile(dir / "datainit.inf") + "[System_usestring]\r\nSys_name=bin\\Lumora\r\n");

    PassOutcome pass;
    pass.plan = plan;
    HandoverOutcome outcome = handOver(
        dir.path(), pass,
        [&](const auto& program, const auto& workDir) {
            started.push_back(program);
            EXPECT_EQ(workDir, dir.path());
        },
        log);
    EXPECT_TRUE(outcome.installed) << outcome.failure;
    EXPECT_EQ(readFile(dir / "a.dll"), "new a");
    EXPECT_EQ(access(dir / "a.dll"), kSpecialAccess);  // a replaced file keeps its permissions
    EXPECT_EQ(readFile(dir / "data" / "sub" / "readme.txt"), "new readme");
    EXPECT_EQ(readFile(dir / "nowlog" / "3.ini"), "list");
    EXPECT_EQ(readFile(dir / "c.dll"), "old c");
    EXPECT_EQ(started, std::vector<std::filesystem::path>{dir / "bin/Lumora"});
    // The plan carries a client version and no database version, so 2 becomes 3 and 6 stays.
    EXPECT_EQ(Settings(dir.path(), std::nullopt).versions(), (VersionPair{3, 6}));
    // Nothing is left behind: no backups, no temporary files, no journal, no staged files.
    EXPECT_FALSE(std::filesystem::exists(dir / kBackupFolder));
    EXPECT_FALSE(std::filesystem::exists(dir / kJournalFile));
    // The staged files are gone, but the folders that held them remain.
    EXPECT_EQ(tree(dir / "Update"), (Names{"data/", "data/sub/", "nowlog/"}));
    for (const std::string& name : tree(dir.path()))
        EXPECT_EQ(name.find(".upd-new"), std::string::npos) << name;
}

TEST_F(InstallTest, AFailureLeavesEveryFileAsItWas)
{
    // Each fault hits d.dll, the last file of the plan, so a failure found late has to undo the
    // files that went in before it.
    const struct {
        const char* name;
        bool needsRoot;
        // Sets the fault up; what it returns undoes it.
        std::function<std::function<void()>()> fault;
    } cases[] = {
        {"a folder stands in a file's place", false,
         [&] {
             // The folder is not empty, so a file cannot simply be renamed over it.
             std::filesystem::create_directories(dir / "d.dll" / "inside");
             return [&] { std::filesystem::remove_all(dir / "d.dll"); };
         }},
        {"a staged file changed after it was verified", false,
         [&] {
             // The original bytes are kept, so that the staged file matches its digest again once
             // the fault is undone.
             std::string staged = readFile(dir / "Update" / "d.dll");
             writeFile(dir / "Update" / "d.dll", "changed");
             return [&, staged] { writeFile(dir / "Update" / "d.dll", staged); };
         }},
        {"the last target cannot be replaced", true,
         [&] {
             writeFile(dir / "d.dll", "old d");
             // Immutable cannot be copied, while std::function needs a copyable callable, hence
             // the shared pointer. It also keeps the lock alive after this lambda has returned.
             auto lock = std::make_shared<Immutable>(dir / "d.dll");
             return [&, lock] {
                 // The release comes first: while the file is immutable, the removal below would
                 // fail.
                 lock->release();
                 std::filesystem::remove(dir / "d.dll");
             };
         }},
    };
    // A link in the program folder where the release has a file (where links exist).
    makeLink(outside / "victim", dir / "b.dll");
    stage("a.dll", "new a");
    stage("b.dll", "new b");
    // The rollback must remove not just this file but also the folder made for it, or the
    // snapshots would differ.
    stage("data/new.txt", "new file in a new folder");
    stage("d.dll", "new d");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !Immutable::available()) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << kFaultsNeedRoot << "\n";
            continue;
        }
        std::function<void()> undo = c.fault();
        // Taken after the fault is in place, since the fault itself must also be found unchanged
        // afterwards.
        std::vector<std::string> before = tree(dir.path());
        EXPECT_THROW(Installer(dir.path(), log).install(plan), InstallError);
        std::filesystem::remove(dir / kLogFile);  // it may tell of a busy file tried again
        EXPECT_EQ(tree(dir.path()),
                  before);  // every file, link and folder as it was; no backups, no temporary files
        // No install record may remain, or the next start would take the finished rollback for an
        // interrupted install.
        EXPECT_EQ(journal().install, std::nullopt);
        undo();
    }
    EXPECT_EQ(readFile(outside / "victim"), "outside");
    // With the faults undone the same plan goes through, which shows that the failed attempts left
    // the staged files present and unchanged.
    Installer(dir.path(), log).install(plan);
    EXPECT_EQ(readFile(dir / "d.dll"), "new d");
}

TEST(InstallOnAFullDisk, FailsBeforeAnyFileChangesAndSucceedsOnceThereIsRoom)
{
    if (!Tmpfs::available()) GTEST_SKIP() << kFaultsNeedRoot;
    TempDir dir;
    // A file system of 1 << 20 bytes, 1 MiB, over the folder. It is mounted before any file is
    // written, as the mount would hide them, and being declared after dir it is unmounted before
    // the folder is removed.
    Tmpfs disk(dir.path(), 1 << 20);
    writeFile(dir / "a.dll", "old a");
    writeFile(dir / "Update" / "a.dll", "new a");
    InstallPlan plan;
    plan.files.push_back({dir / "Update" / "a.dll", "a.dll", *describeFile(dir / "Update" / "a.dll")});
    UpdateLog log(dir.path());
    // Comes after the staged file has been written and the log opened, so that the lack of room
    // strikes the install and not the set-up.
    disk.fill("filler");
    std::vector<std::string> before = tree(dir.path());
    try {
        Installer(dir.path(), log).install(plan);
        ADD_FAILURE() << "installed on a full disk";
    } catch (const InstallError& e) {
        // The message must carry the system's own reason, so the test catches the exception
        // instead of using EXPECT_THROW.
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    EXPECT_EQ(tree(dir.path()), before);
    std::filesystem::remove(dir / "filler");
    Installer(dir.path(), log).install(plan);
    EXPECT_EQ(readFile(dir / "a.dll"), "new a");
}

TEST_F(InstallTest, ALinkInTheProgramFolderIsReplacedNeverWrittenThrough)
{
    // The ordinary a.dll from SetUp has to go first, since a link cannot be made over an existing
    // name.
    std::filesystem::remove(dir / "a.dll");
    if (!makeLink(outside / "victim", dir / "a.dll")) GTEST_SKIP() << kNoLinks;
    stage("a.dll", "new a");
    Installer(dir.path(), log).install(plan);
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "a.dll"));
    EXPECT_EQ(readFile(dir / "a.dll"), "new a");
    // Had the install opened a.dll for writing, the link would have led it to this file.
    EXPECT_EQ(readFile(outside / "victim"), "outside");
}

TEST_F(InstallTest, AFailedHandOverStartsTheOldProgramAndKeepsTheStagedFiles)
{
    stage("a.dll", "new a");
    stage("c.dll", "new c");
    plan.clientVersion = 3;
    // a.dll comes first in the plan and can be replaced, while c.dll cannot, so the hand-over
    // fails with one file possibly already in place.
    std::filesystem::remove(dir / "c.dll");
    std::filesystem::create_directories(dir / "c.dll" / "x");  // a folder where the release has a file
    writeFile(dir / "datainit.inf",
              readFile(dir / "datainit.inf") + "[System_usestring]\r\nSys_name=Lumora\r\n");
    PassOutcome pass;
    pass.plan = plan;
    int started = 0;
    HandoverOutcome outcome = handOver(
        dir.path(), pass, [&](const auto&, const auto&) { ++started; }, log);
    EXPECT_FALSE(outcome.installed);
    EXPECT_NE(outcome.failure.find("c.dll"), std::string::npos) << outcome.failure;
    // The program named by Sys_name is started once even though the install failed, so the user is
    // not left without it.
    EXPECT_EQ(started, 1);
    EXPECT_EQ(readFile(dir / "a.dll"), "old a");
    // The plan's version 3 must not be recorded for files that were rolled back.
    EXPECT_EQ(Settings(dir.path(), std::nullopt).versions(), (VersionPair{2, 6}));
    EXPECT_EQ(readFile(dir / "Update" / "a.dll"), "new a");  // kept for a look; the next pass clears them
    EXPECT_FALSE(std::filesystem::exists(dir / kJournalFile));
    EXPECT_NE(readFile(dir / kLogFile).find("the update was not installed"), std::string::npos);
}

TEST_F(InstallTest, AStartFindsACompleteInstallAndFinishesIt)
{
    stage("a.dll", "new a");
    plan.clientVersion = 3;
    // A pass record is on disk before the install begins, as it would be after a real download
    // pass.
    Journal pass;
    pass.pass = VersionPair{3, 9};
    JournalFile(dir.path()).write(pass);
    // Stopped right after the last file went in: what install() leaves is what a kill then leaves.
    Installer(dir.path(), log).install(plan);
    // Checked with ASSERT because the rest has a meaning only if the journal marks the install as
    // complete; that mark is what makes recovery go forward instead of back.
    ASSERT_TRUE(journal().install && journal().install->installed);
    EXPECT_EQ(recoverInterruptedUpdate(dir.path(), log).kind, RecoveryOutcome::Kind::RolledForward);
    EXPECT_EQ(readFile(dir / "a.dll"), "new a");
    // The client version comes from the install, 3. The 9 in the pass record is not taken over,
    // because the plan set no database version.
    EXPECT_EQ(Settings(dir.path(), std::nullopt).versions(), (VersionPair{3, 6}));
    EXPECT_FALSE(std::filesystem::exists(dir / kBackupFolder));
    EXPECT_FALSE(std::filesystem::exists(dir / "Update" / "a.dll"));
    EXPECT_FALSE(std::filesystem::exists(dir / kJournalFile));
    // A second run finds nothing left to do, so recovery may be repeated at every start.
    EXPECT_EQ(recoverInterruptedUpdate(dir.path(), log).kind, RecoveryOutcome::Kind::Nothing);
}

TEST_F(InstallTest, AnUnreadableJournalIsSetAsideAndReported)
{
    writeFile(dir / kJournalFile, "LUMORA-UPDATE-JOURNAL 1\nfile 1 a.dll\n");
    RecoveryOutcome outcome = recoverInterruptedUpdate(dir.path(), log);
    EXPECT_EQ(outcome.kind, RecoveryOutcome::Kind::Failed);
    EXPECT_FALSE(std::filesystem::exists(dir / kJournalFile));
    // The journal is renamed rather than deleted: its text stays for a look, and the next start
    // does not stumble over it again.
    EXPECT_TRUE(std::filesystem::exists(dir / (std::string(kJournalFile) + ".unreadable")));
    EXPECT_EQ(readFile(dir / "a.dll"), "old a");
}

namespace {

// Describes bytes that need not be on disk, so a test can put the digest of a whole backup into
// the journal while the backup itself is cut short or gone.
ManifestEntry digestOfText(std::string_view text)
{
    DigestBuilder digest;
    digest.add(text);
    return digest.finish();
}

// What a kill in the middle of an install leaves: the journal of an install not
// yet complete (after a pass), and the backups as they lie.
void writeInstallJournal(const std::filesystem::path& dir, InstallRecord record)
{
    Journal journal;
    // The pass record is there as well, but recovery has to act on the install: these tests expect
    // a rollback, not an interrupted pass.
    journal.pass = VersionPair{3, 6};
    journal.install = std::move(record);
    JournalFile(dir).write(journal);
}

}  // namespace

TEST_F(InstallTest, RecoveryPutsBackOnlyABackupThatIsWhole)
{
    const ManifestEntry oldA = digestOfText("old a");
    // A backup is put back when its bytes match the digest in the journal. "old b" has the same 5
    // bytes in length as "old a", so a check of the size alone would accept it. With no digest the
    // backup was not finished, which means a.dll had not been replaced yet, so it stays and
    // nothing is reported.
    const struct {
        const char* name;
        const char* now;                      // a.dll when the updater was stopped
        std::optional<std::string> backup;    // UpdateBackup/a.dll
        std::optional<ManifestEntry> digest;  // the backup's, as the journal has it
        const char* after;
        bool leftAlone;  // recovery says it left a.dll alone
    } cases[] = {
        {"a whole backup", "new a", "old a", oldA, "old a", false},
        {"a backup cut short", "new a", "old", oldA, "new a", true},
        {"a backup of the same size, other bytes", "new a", "old b", oldA, "new a", true},
        {"a backup never recorded whole: the file was never replaced", "old a", "old", std::nullopt, "old a",
         false},
        {"put back before the stop", "old a", std::nullopt, oldA, "old a", false},
        {"a backup gone", "new a", std::nullopt, oldA, "new a", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case sets the file, the backup and the journal anew, because the recovery of the
        // case before has removed or changed them.
        writeFile(dir / "a.dll", c.now);
        std::filesystem::remove_all(dir / kBackupFolder);
        if (c.backup) writeFile(dir / kBackupFolder / "a.dll", *c.backup);
        writeFile(dir / "n.txt", "added by the install");
        // The record is for version 3, has made no folders and is not complete. The flag true
        // marks a file that existed before and has a backup; false marks one that the install
        // added, which the rollback deletes.
        writeInstallJournal(dir.path(), {3, {}, {{true, "a.dll", c.digest}, {false, "n.txt", {}}}, false});

        RecoveryOutcome outcome = recoverInterruptedUpdate(dir.path(), log);
        // The outcome is a rollback even where a.dll had to be left alone; that shows in the
        // detail text.
        EXPECT_EQ(outcome.kind, RecoveryOutcome::Kind::RolledBack);
        EXPECT_EQ(readFile(dir / "a.dll"), c.after);
        EXPECT_EQ(outcome.detail.find("a.dll: its backup is missing or not whole") != std::string::npos,
                  c.leftAlone)
            << outcome.detail;
        EXPECT_FALSE(std::filesystem::exists(dir / "n.txt"));
        EXPECT_FALSE(std::filesystem::exists(dir / kBackupFolder));
        EXPECT_FALSE(std::filesystem::exists(dir / kJournalFile));
        EXPECT_EQ(Settings(dir.path(), std::nullopt).versions(), (VersionPair{2, 6}));
    }
}

TEST_F(InstallTest, RecoveryActsOnlyInsideTheProgramFolder)
{
    // Writing a file and deleting it again leaves an empty folder behind. It has to be empty,
    // because that is what a rollback could remove as a folder made by the install.
    writeFile(outside / "emptydir" / ".keep", "");
    std::filesystem::remove(outside / "emptydir" / ".keep");
    // Together with the digest below, this would pass for a whole backup of a.dll if recovery
    // followed the linked backup folder.
    writeFile(outside / "a.dll", "outside a");
    const std::string absolute = (outside / "victim").generic_string();
    InstallRecord record{3, {"../emptydir"}, {}, false};
    // Entries with false ask for a file to be deleted, those with true for one to be put back.
    // Each kind names a path that climbs out with "..", and the first kind also an absolute one.
    record.files = {{false, "../victim", {}},
                    {false, absolute, {}},
                    {true, "../victim", digestOfText("outside")},
                    {true, "a.dll", digestOfText("outside a")}};
    std::vector<std::string> refusedPaths = {"../victim", absolute, "../emptydir"};
    // Links, where the system makes them: a folder of the program folder that
    // points outside, and a backup folder that does.
    if (makeLink(outside.path(), dir / "linked", true)) {
        // The name "linked" has no ".." in it and looks harmless as text; that it leads outside
        // shows only when the link on disk is examined.
        record.folders.push_back("linked");
        record.files.push_back({false, "linked/victim", {}});
        refusedPaths.push_back("linked/victim");
        makeLink(outside.path(), dir / kBackupFolder, true);
    }
    writeFile(dir / "a.dll", "new a");
    writeInstallJournal(dir.path(), record);
    // The snapshot includes file contents, so a victim that was deleted or overwritten, or the
    // empty folder removed, would be noticed.
    std::vector<std::string> before = tree(outside.path());

    RecoveryOutcome outcome = recoverInterruptedUpdate(dir.path(), log);
    EXPECT_EQ(outcome.kind, RecoveryOutcome::Kind::RolledBack);
    EXPECT_EQ(tree(outside.path()), before);
    EXPECT_EQ(readFile(dir / "a.dll"), "new a");  // a backup outside is none
    for (const std::string& path : refusedPaths) {
        // Every refused path must be named in the outcome as well as in the log, so that a refusal
        // does not go unnoticed.
        EXPECT_NE(outcome.detail.find(path + ": no path inside the program folder"), std::string::npos)
            << path << " in " << outcome.detail;
        EXPECT_NE(readFile(dir / kLogFile).find(path + ": no path inside"), std::string::npos) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / kJournalFile));
}

TEST_F(InstallTest, RecoveryRemovesWhatAStoppedRewriteLeftBesideTheJournalAndTheSettings)
{
    writeFile(dir / (std::string(kJournalFile) + ".tmp-12-345"), "LUMORA-UPDATE-JOURNAL 2\n");
    // Spelled in capitals although the settings file is datainit.inf: the leftover has to be
    // recognized whatever its case.
    writeFile(dir / "DATAINIT.INF.tmp-12-678", "[lkdatacont]\r\nclient_version=3\r\n");
    writeFile(dir / "a.dll.tmp-12-9", "another file's");
    EXPECT_EQ(recoverInterruptedUpdate(dir.path(), log).kind, RecoveryOutcome::Kind::Nothing);
    for (const std::string& name : tree(dir.path())) {
        EXPECT_FALSE(name.starts_with(std::string(kJournalFile) + ".tmp-")) << name;
        EXPECT_FALSE(name.starts_with("DATAINIT.INF.tmp-")) << name;
    }
    // Clearing is limited to leftovers of the two files the updater rewrites; the same ending
    // after another name is left alone.
    EXPECT_TRUE(std::filesystem::exists(dir / "a.dll.tmp-12-9"));
}

TEST_F(InstallTest, ATornJournalIsSetAsideAndNothingIsRolledBack)
{
    writeFile(dir / "a.dll", "new a");
    // The backup is whole and matches its digest, so the damaged journal is the one reason not to
    // put it back.
    writeFile(dir / kBackupFolder / "a.dll", "old a");
    writeFile(dir / "data" / "sub" / "n.txt.upd-new", "not yet in place");
    Journal journal;
    journal.install = InstallRecord{3, {}, {{true, "a.dll", digestOfText("old a")}}, false};
    std::string text = journal.serialize();
    // The cut falls just after the line break before the "end" line. Every remaining line is
    // intact, so the missing last line is what must give the journal away.
    writeFile(dir / kJournalFile, text.substr(0, text.find("\nend ") + 1));  // cut after a whole line
    RecoveryOutcome outcome = recoverInterruptedUpdate(dir.path(), log);
    EXPECT_EQ(outcome.kind, RecoveryOutcome::Kind::Failed);
    EXPECT_EQ(readFile(dir / "a.dll"), "new a");
    EXPECT_TRUE(std::filesystem::exists(dir / (std::string(kJournalFile) + ".unreadable")));
    // Files not yet put in place are cleared even without a readable journal, since their ending
    // alone identifies them.
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "sub" / "n.txt.upd-new"));
    EXPECT_EQ(recoverInterruptedUpdate(dir.path(), log).kind, RecoveryOutcome::Kind::Nothing);
}

// Backups on a file system of their own are copies (no second name reaches
// there), and are put back by copies: on a full disk, and after a later failure.
TEST_F(InstallTest, BackupsOnAnotherFileSystemAreWholeCopiesOrNone)
{
    if (!Tmpfs::available()) GTEST_SKIP() << kFaultsNeedRoot;
    std::filesystem::create_directories(dir / kBackupFolder);
    // The backup folder gets its own file system of 1 MiB, so a backup cannot be made as a second
    // name for the old file.
    Tmpfs backups(dir / kBackupFolder, 1 << 20);
    // 3 << 19 is 1,572,864 bytes, 1.5 MiB: too much for the 1 MiB of backup space, while the few
    // bytes of the old a.dll fit.
    const std::string bigOld(std::size_t{3} << 19, 'c');
    writeFile(dir / "c.dll", bigOld);
    // The order matters: a.dll is backed up first, and the install then fails at the backup of
    // c.dll.
    stage("a.dll", "new a");
    stage("c.dll", "new c");
    stage("d.dll", "new d");
    writeFile(dir / "d.dll", "old d");
    std::vector<std::string> before = tree(dir.path());
    try {
        Installer(dir.path(), log).install(plan);
        ADD_FAILURE() << "installed with no room for a backup";
    } catch (const InstallError& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    std::filesystem::remove(dir / kLogFile);
    EXPECT_EQ(tree(dir.path()), before);  // a.dll put back across file systems, c.dll never touched

    if (Immutable::available()) {
        // With 8 MiB the large backup fits, so the failure moves on to d.dll, and c.dll too has to
        // come back from its copy.
        backups.resize(8 << 20);
        std::filesystem::remove(dir / kLogFile);
        before = tree(dir.path());
        Immutable stuck(dir / "d.dll");
        EXPECT_THROW(Installer(dir.path(), log).install(plan), InstallError);
        // Releasing here rather than at the end of the block makes d.dll an ordinary file again
        // before the trees are compared.
        stuck.release();
        std::filesystem::remove(dir / kLogFile);
        EXPECT_EQ(tree(dir.path()), before);
    }
    // Repeated for the case where the block above was skipped and the backup space is still 1 MiB.
    backups.resize(8 << 20);
    Installer(dir.path(), log).install(plan);
    EXPECT_EQ(readFile(dir / "c.dll"), "new c");
}

TEST_F(InstallTest, StagedFilesOnAnotherFileSystemAreCopiedAndVerified)
{
    if (!Tmpfs::available()) GTEST_SKIP() << kFaultsNeedRoot;
    // SetUp has left a folder inside Update; the mount wants an empty one, so it is made afresh.
    std::filesystem::remove_all(dir / "Update");
    std::filesystem::create_directories(dir / "Update");
    Tmpfs staging(dir / "Update", 1 << 20);
    stage("a.dll", "new a");
    stage("data/readme.txt", "new readme");
    // Changed after the pass verified it, keeping its size: only a copy reads it again.
    writeFile(dir / "Update" / "a.dll", "NEW A");
    std::vector<std::string> before = tree(dir.path());
    try {
        Installer(dir.path(), log).install(plan);
        // Reaching this line means the changed file was accepted. "NEW A" is as long as "new a",
        // so the digest is what must tell them apart.
        ADD_FAILURE() << "installed a staged file that differs from the signed release";
    } catch (const InstallError& e) {
        EXPECT_NE(std::string(e.what()).find("differs from the signed release"), std::string::npos)
            << e.what();
    }
    // The failed copy may leave neither a partial file nor the new data folder behind.
    EXPECT_EQ(tree(dir.path()), before);

    // The original bytes match the digest in the plan again, so the same plan can be used without
    // staging the file anew.
    writeFile(dir / "Update" / "a.dll", "new a");
    Installer(dir.path(), log).install(plan);
    EXPECT_EQ(readFile(dir / "a.dll"), "new a");
    EXPECT_EQ(readFile(dir / "data" / "readme.txt"), "new readme");
    EXPECT_EQ(readFile(dir / "Update" / "a.dll"), "new a");  // copied, not moved
}

TEST(ClearFolder, RefusesALinkAsTheFolderAndNeverFollowsLinks)
{
    TempDir dir;
    TempDir outside;
    writeFile(outside / "secret.txt", "secret");
    writeFile(dir / "u" / "a", "");
    writeFile(dir / "u" / ".hidden", "");
    writeFile(dir / "u" / "log" / "3.ini", "");
    std::filesystem::create_directories(dir / "u" / "nowlog");
    if (!makeLink(outside.path(), dir / "u" / "dirlink", true)) GTEST_SKIP() << kNoLinks;
    // Two more links: one to a file inside the folder to be cleared, and one that is itself passed
    // as the folder.
    makeLink(outside / "secret.txt", dir / "u" / "filelink");
    makeLink(outside.path(), dir / "link", true);

    // A link given as the folder is refused in both modes, and the link itself stays in place.
    EXPECT_FALSE(clearFolder(dir / "link", false));
    EXPECT_FALSE(clearFolder(dir / "link", true));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_TRUE(clearFolder(dir / "u", false));
    // Links inside the folder are deleted like files, while real folders stay.
    EXPECT_EQ(tree(dir / "u"), (Names{"log/", "nowlog/"}));
    // The listing includes the content, so it shows that the file outside was neither deleted nor
    // emptied.
    EXPECT_EQ(tree(outside.path()), (Names{"secret.txt = secret"}));
    writeFile(dir / "u" / "log" / "4.ini", "");
    EXPECT_TRUE(clearFolder(dir / "u", true));
    EXPECT_FALSE(std::filesystem::exists(dir / "u"));
    EXPECT_FALSE(clearFolder(dir / "missing", true));
}

TEST(StartProgram, StartsAProgramWithoutAShellOrReportsWhyNot)
{
    TempDir dir;
#ifdef _WIN32
    // No shell reads the name: "&" and a quote are part of it.
    const std::filesystem::path program = dir / "main program & echo injected.exe";
    const std::error_code missing(ERROR_FILE_NOT_FOUND, std::system_category());
#else
    // A shell would end the command at the semicolon and run the rest, leaving a file named
    // "injected" in the working folder; the check below looks for it.
    const std::filesystem::path program = dir / "main program; touch injected";
    const std::error_code missing(ENOENT, std::generic_category());
#endif
    std::filesystem::copy_file(MAIN_PROGRAM, program);
    startProgram(program, dir.path());
    // startProgram does not wait for the program to finish, so the test polls for the marker, for
    // up to about 10 seconds.
    for (int i = 0; i < 1000 && !std::filesystem::exists(dir / "main-program.marker"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readFile(dir / "main-program.marker"), dir.path().string() + "\n0\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "injected"));
    try {
        startProgram(dir / "missing", dir.path());
        ADD_FAILURE() << "a missing program started";
    } catch (const std::system_error& e) {
        // A failed start must reach the caller as the system's own code for a missing file, not as
        // a general failure.
        EXPECT_EQ(e.code().value(), missing.value());
    }
}

#ifdef _WIN32
// The command line a started program reads back is the one it was given.
TEST(StartProgram, QuotesArgumentsAsWindowsProgramsReadThem)
{
    // The hard cases are the empty argument, which vanishes without quotes, and backslashes before
    // a quote, which must be doubled on the line: two of them and a quote have to be written as
    // five backslashes and a quote.
    for (const std::wstring argument :
         {L"plain", L"C:\\Program Files\\Lumora\\Lumora.exe", L"", L"a\"b", L"ends in a slash\\",
          L"two\\\\\"quotes\"", L"tab\there", L"\u836f\u623f \u7ba1\u7406.exe", L"trail\\\\"}) {
        // CommandLineToArgvW reads the first word by simpler rules, as the program's name, so the
        // argument under test has to come second.
        std::wstring line = L"first " + quoteArgument(argument);
        int count = 0;
        wchar_t** read = ::CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(read, nullptr);
        // A count of 2 shows that the argument was neither split at a blank or tab nor lost when
        // empty.
        ASSERT_EQ(count, 2) << std::filesystem::path(line).string();
        EXPECT_EQ(std::wstring(read[1]), argument) << std::filesystem::path(line).string();
        ::LocalFree(read);
    }
}
#endif

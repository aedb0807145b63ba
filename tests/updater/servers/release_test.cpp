// The release as its publisher signed it decides what a check offers and what a
// pass fetches, runs, records and installs: a server (or anyone on the way of
// plain FTP) that rewrites a list file, leaves one out or slips one in changes
// nothing but the check's answer. Each run is the window's order of steps
// (recovery, check, pass with every row ticked, hand-over) against the real
// servers; the invariants: every file old or new, versions only for what is in
// place, and a later clean run ends where a clean run ends.
#include "server_env.h"

#include "database.h"
#include "download_pass.h"
#include "handover.h"
#include "recovery.h"
#include "staging.h"
#include "text_codec.h"
#include "update_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace updater;

namespace {

constexpr const char* kListFile =
    "[a]\r\nName=bin/a.dll\r\ntype=BIN\r\n[s]\r\nName=scripts/2.sql\r\ntype=SCRIPTS\r\n";

// Says yes to each row, so the pass has no row left out by choice, and keeps the last status
// reported for each one.
struct AllTicked : PassView {
    std::vector<RowStatus> statuses;
    bool rowTicked(std::size_t) override { return true; }
    void rowStatus(std::size_t row, RowStatus status) override
    {
        // Statuses are stored by row number, not by order of arrival. A first report for row 1
        // makes the vector two long, with row 0 reading NotFetched until its own report comes.
        if (statuses.size() <= row) statuses.resize(row + 1, RowStatus::NotFetched);
        statuses[row] = status;
    }
    void expectedSize(std::int64_t) override {}
    void scriptLog(const std::string&) override {}
    void rowPassed() override {}
};

// Keeps the names of the rows a check built, turned from GBK to UTF-8 so that a test can compare
// them with its own literals.
struct RowNames : CheckView {
    std::vector<std::string> rows;
    void itemsBuilt(const ItemList& items) override
    {
        // A later list replaces the earlier one instead of being added to it.
        rows.clear();
        for (const Item& item : items.items()) rows.push_back(gbkToUtf8(item.name));
    }
};

// What one run of the updater ended with.
struct Outcome {
    std::optional<CheckFailure> refused;  // the check failed, and why
    std::vector<std::string> rows;
    std::vector<RowStatus> statuses;
    // Stays false when recovery fails, when the check is refused and when the hand-over is left
    // out.
    bool installed = false;
};

// An installation at 1/1 and, on the server, the release 2/2 that replaces a.dll
// and runs scripts/2.sql.
class Release {
public:
    // Leaves the product unsigned on purpose. A test first makes its legitimate changes and then
    // calls product.sign(); whatever it writes after that stands for a change the publisher did
    // not sign.
    Release()
    {
        product.write("version.ini", "[lkdatacont]\r\nclient_version=2\r\ndatabase_version=2\r\n");
        product.write("log/2.ini", kListFile);
        product.write("bin/a.dll", "library a, release 2");
        product.write("scripts/2.sql", "create table t2 (id int)");
        writeFile(install / "a.dll", "library a, release 1");
        testDb.exec(std::string(kVersionLogTable));
        testDb.exec("insert into version_log (version_id) values (1)");
        // These values carry no database version, so datainit.inf starts without one and
        // installedVersions() reads "1/-" until a run records it.
        Datainit values = install.datainitFor(product, testDb.settings());
        values.clientVersion = 1;
        install.writeDatainit(values);
    }

    // The window's steps; `handOver` false stops the run after the pass, as a crash would.
    Outcome update(bool handOverToo = true)
    {
        const std::filesystem::path& dir = install.dir();
        // Log, settings and connections belong to this one call. A second update() on the same
        // Release therefore starts like a new process, knowing only what the first left in the
        // folder and the database.
        UpdateLog log(dir);
        Settings settings(dir, Installation::key());
        Outcome run;
        // Recovery comes before the check because an earlier run may have stopped halfway.
        // ADD_FAILURE does not leave the function, so the return is needed to keep the later steps
        // off a folder in an unknown state.
        if (recoverInterruptedUpdate(dir, log).kind == RecoveryOutcome::Kind::Failed) {
            ADD_FAILURE() << "recovery failed: " << logText();
            return run;
        }
        ensureStagingFolders(dir);
        FtpClient ftp;
        Database db;
        UpdateCheck check(settings, ftp, db, settings.ftp(true), true, log);
        RowNames checkView;
        auto checked = check.run(checkView);
        // Copied before the result is looked at, so that a refused run also shows the rows it had
        // built, if it got that far.
        run.rows = checkView.rows;
        if (!checked) {
            run.refused = check.failure();
            return run;
        }
        AllTicked passView;
        PassOutcome pass = DownloadPass(settings, ftp, db, log).run({*checked, "10.0.0.7"}, passView);
        run.statuses = passView.statuses;
        // Without the hand-over the pass has already run the script and recorded its version,
        // while the program files are still the old ones: datainit.inf then reads "1/2".
        if (handOverToo)
            run.installed = handOver(
                                dir, pass, [](const auto&, const auto&) {}, log)
                                .installed;
        return run;
    }

    // The program folder's files and folders with their contents, but for the
    // updater's own records.
    std::map<std::string, std::string> programFolder() const
    {
        // Keyed by relative path with forward slashes, so two installations compare equal whatever
        // order the folders are walked in. A folder gets an entry of its own, which makes an empty
        // or leftover one show up as a difference.
        std::map<std::string, std::string> tree;
        for (const auto& e : std::filesystem::recursive_directory_iterator(install.dir())) {
            std::string name = e.path().lexically_relative(install.dir()).generic_string();
            // The whole relative path is compared, so a file of the same name in a subfolder still
            // counts.
            if (name == kLogFile || name == kSettingsFile) continue;
            tree[name] = e.is_directory() ? "<folder>" : readFile(e.path());
        }
        return tree;
    }

    // Asks for the recorded versions, the library's bytes, the script's table and the log row
    // together, so a version recorded without its file or its table does not pass as an installed
    // release.
    bool releaseInPlace() const
    {
        return install.installedVersions() == "2/2" &&
               readFile(install / "a.dll") == "library a, release 2" && testDb.tableExists("t2") &&
               versionRows() >= 1;  // each pass records itself
    }
    // Not the opposite of releaseInPlace(): after half an update both are false. A run that was
    // refused must leave this one true, including the missing database version.
    bool oldReleaseInPlace() const
    {
        return install.installedVersions() == "1/-" &&
               readFile(install / "a.dll") == "library a, release 1" && !testDb.tableExists("t2") &&
               versionRows() == 0;
    }
    // Counts the rows of release 2 alone; the row for version 1 that the constructor inserts does
    // not show here.
    std::size_t versionRows() const
    {
        return testDb.query("select 1 from version_log where version_id = 2").size();
    }
    std::string logText() const { return readFile(install / kLogFile); }

    // The product folder and the database each get a name with a random part, so two Releases can
    // live side by side in one test, as the clean and the stopped one do.
    RemoteProduct product;
    TestDatabase testDb;
    Installation install;
};

}  // namespace

// The list file is spoiled after signing, so the manifest still describes the original. The second
// half shows that a refusal leaves nothing behind that would hinder the next run.
TEST(ReleaseTest, AListFileTheReleaseDidNotSignRefusesTheCheckAndChangesNothing)
{
    const struct {
        const char* name;
        std::function<void(RemoteProduct&)> spoil;
        const char* reason;
    } cases[] = {
        {"the script's row left out",
         [](RemoteProduct& p) { p.write("log/2.ini", "[a]\r\nName=bin/a.dll\r\ntype=BIN\r\n"); },
         "is not the one the release signed"},
        {"the library's row left out",
         [](RemoteProduct& p) { p.write("log/2.ini", "[s]\r\nName=scripts/2.sql\r\ntype=SCRIPTS\r\n"); },
         "is not the one the release signed"},
        {"the list file gone", [](RemoteProduct& p) { std::filesystem::remove(p.local("log/2.ini")); },
         "which the server does not list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Release release;
        release.product.sign();
        c.spoil(release.product);
        Outcome run = release.update();
        // An empty optional is unequal to any failure, so a check that wrongly went through fails
        // here as well.
        EXPECT_EQ(run.refused, CheckFailure::ListFile);
        EXPECT_TRUE(release.oldReleaseInPlace());
        EXPECT_NE(release.logText().find(c.reason), std::string::npos) << release.logText();
        EXPECT_NE(release.logText().find("log/2.ini"), std::string::npos) << release.logText();

        // The same bytes as before signing, so the manifest fits again and no new signature is
        // needed.
        release.product.write("log/2.ini", kListFile);
        run = release.update();
        EXPECT_EQ(run.refused, std::nullopt);
        EXPECT_TRUE(run.installed);
        EXPECT_TRUE(release.releaseInPlace());
    }
}

// Both the extra list file and the library it names are put on the server after signing, so the
// manifest knows neither.
TEST(ReleaseTest, AListFileTheReleaseDoesNotNameIsIgnoredAndEachIsFetchedOnce)
{
    Release release;
    release.product.sign();
    release.product.write("log/3.ini", "[x]\r\nName=bin/evil.dll\r\ntype=BIN\r\n");
    release.product.write("bin/evil.dll", "never signed");
    Outcome run = release.update();
    EXPECT_EQ(run.rows, (std::vector<std::string>{"bin/a.dll", "scripts/2.sql"}));
    EXPECT_TRUE(run.installed);
    EXPECT_TRUE(release.releaseInPlace());
    EXPECT_FALSE(std::filesystem::exists(release.install / "evil.dll"));
    EXPECT_FALSE(std::filesystem::exists(release.install / "log" / "3.ini"));
    // The list file is kept in log and in nowlog, both with the bytes the server had.
    EXPECT_EQ(readFile(release.install / "log" / "2.ini"), kListFile);
    EXPECT_EQ(readFile(release.install / "nowlog" / "2.ini"), kListFile);
    EXPECT_NE(
        release.logText().find("[log/3.ini] a list file that is not part of the signed release: ignored"),
        std::string::npos)
        << release.logText();
    const std::string dir = release.product.productDir();
    // The product folder's name is this test's own, so fetches by other tests are not counted. One
    // RETR has to serve both local copies.
    EXPECT_EQ(serverCommands("RETR " + dir + "log/2.ini").size(), 1u);
    // The unsigned list is not even fetched: the log line about it must come from the folder
    // listing and the manifest alone.
    EXPECT_TRUE(serverCommands("RETR " + dir + "log/3.ini").empty());
}

// Shows where names end up: bin/plugins/p.dll loses its leading bin and becomes plugins/p.dll,
// while data/deep/er/x.txt keeps its whole path.
TEST(ReleaseTest, FilesInNestedFoldersAndEmptyFoldersOfTheReleaseInstall)
{
    Release release;
    release.product.write("log/2.ini", std::string(kListFile) +
                                           "[p]\r\nName=bin/plugins/p.dll\r\ntype=BIN\r\n"
                                           "[d]\r\nName=data/deep/er/x.txt\r\ntype=data\r\n");
    release.product.write("bin/plugins/p.dll", "a plug-in");
    release.product.write("data/deep/er/x.txt", "deep");
    // Made before sign() so that the release includes it. No list row names it, so it adds no
    // status and can only arrive through the signed manifest.
    release.product.mkdir("docs");
    release.product.sign();
    Outcome run = release.update();
    // Two rows come from kListFile and two from the sections added above.
    EXPECT_EQ(run.statuses, std::vector<RowStatus>(4, RowStatus::Done));
    EXPECT_TRUE(run.installed);
    EXPECT_TRUE(release.releaseInPlace());
    EXPECT_EQ(readFile(release.install / "plugins" / "p.dll"), "a plug-in");
    EXPECT_EQ(readFile(release.install / "data" / "deep" / "er" / "x.txt"), "deep");
    EXPECT_TRUE(std::filesystem::is_directory(release.install / "docs"));
}

// Each release here is signed with the awkward names in it, so the signature holds and the names
// alone are the reason for the refusal.
TEST(ReleaseTest, NamesWindowsCannotHoldRefuseTheCheckNamingThem)
{
#ifdef _WIN32
    GTEST_SKIP() << "the server's files are written by this program, and Windows cannot hold these names";
#endif
    const struct {
        const char* name;
        std::vector<std::string> items;
        // The text the log must contain. The device name is reported in lower case even where the
        // file has it in capitals, as with data/CON.txt and con.
        const char* shown;
    } cases[] = {
        {"case only", {"data/Readme.txt", "data/readme.txt"}, "data/Readme.txt and data/readme.txt"},
        {"device name", {"data/CON.txt"}, "data/CON.txt (the reserved device name con)"},
        {"colon", {"data/a:b.txt"}, "data/a:b.txt (the character :)"},
        {"trailing dot", {"data/trail."}, "data/trail. (a trailing dot or blank)"},
        {"folder of a device name", {"bin/nul/x.dll"}, "bin/nul/x.dll (the reserved device name nul)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Release release;
        std::string list = kListFile;
        for (size_t i = 0; i < c.items.size(); ++i) {
            // Each item gets its own section, n0, n1 and so on, so that two names cannot fall into
            // one. The type follows the top folder: bin/nul/x.dll is listed as BIN, data/a:b.txt
            // as data.
            list += "[n" + std::to_string(i) + "]\r\nName=" + c.items[i] +
                    "\r\ntype=" + (c.items[i].starts_with("bin/") ? "BIN" : "data") + "\r\n";
            release.product.write(c.items[i], "some bytes");
        }
        release.product.write("log/2.ini", list);
        release.product.sign();
        Outcome run = release.update();
        EXPECT_EQ(run.refused, CheckFailure::UnsafeNames);
        EXPECT_TRUE(release.oldReleaseInPlace());
        EXPECT_NE(release.logText().find(c.shown), std::string::npos) << release.logText();
    }
}

// The manifest still vouches for the original script, so a missing one and an altered one must
// both end as a failed row, with nothing run in the database.
TEST(ReleaseTest, ADueScriptThatNeverRanKeepsTheDatabaseVersion)
{
    const struct {
        const char* name;
        std::function<void(RemoteProduct&)> spoil;
    } cases[] = {
        {"missing on the server",
         [](RemoteProduct& p) { std::filesystem::remove(p.local("scripts/2.sql")); }},
        {"tampered", [](RemoteProduct& p) { p.write("scripts/2.sql", "create table evil (id int)"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Release release;
        release.product.sign();
        c.spoil(release.product);
        Outcome run = release.update();
        EXPECT_EQ(run.statuses, (std::vector<RowStatus>{RowStatus::Done, RowStatus::Failed}));
        // The client version stays at 1 too, although the library's row is Done: one failed row
        // holds back both versions.
        EXPECT_EQ(release.install.installedVersions(), "1/-");
        EXPECT_EQ(release.versionRows(), 0u);
        EXPECT_FALSE(release.testDb.tableExists("t2"));
        EXPECT_FALSE(release.testDb.tableExists("evil"));

        // Puts back the signed bytes, after which an ordinary run must finish the release.
        release.product.write("scripts/2.sql", "create table t2 (id int)");
        run = release.update();
        EXPECT_TRUE(run.installed);
        EXPECT_TRUE(release.releaseInPlace());
    }
}

// Compares an interrupted installation with one that ran straight through, file by file.
TEST(ReleaseTest, ARunStoppedBetweenTheScriptsAndTheInstallEndsWhereACleanRunEnds)
{
    Release clean;
    clean.product.sign();
    // Asserted, not expected, because the comparison at the end means nothing if the reference run
    // itself went wrong.
    ASSERT_TRUE(clean.update().installed);
    ASSERT_TRUE(clean.releaseInPlace());
    EXPECT_EQ(readFile(clean.install / "scripts" / "2.sql"), "create table t2 (id int)");

    Release stopped;
    stopped.product.sign();
    stopped.update(false);
    EXPECT_EQ(stopped.install.installedVersions(), "1/2");  // the scripts ran and are recorded
    // This run starts with recovery and has only the program files left to bring up to date. The
    // script has no "if not exists", so the server would answer a second execution with an error.
    Outcome run = stopped.update();
    EXPECT_TRUE(run.installed);
    EXPECT_TRUE(stopped.releaseInPlace());
    EXPECT_EQ(stopped.programFolder(), clean.programFolder());
}

// The link takes the staging folder's place before the first run, so whatever the updater wrote
// into Update would land in the outside folder.
TEST(ReleaseTest, NothingIsMadeBehindAStagingFolderThatIsALink)
{
    Release release;
    release.product.sign();
    TempDir outside;
    if (!makeLink(outside.path(), release.install / "Update", true)) GTEST_SKIP() << kNoLinks;
    Outcome run = release.update();
    EXPECT_EQ(run.refused, CheckFailure::Server);
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    EXPECT_TRUE(release.oldReleaseInPlace());
}

TEST(ReleaseTest, EverySecretOfTheSettingsIsMaskedWhereItStandsAsASecret)
{
    Release release;
    Settings settings(release.install.dir(), Installation::key());
    UpdateLog log(release.install.dir());
    // The log masks what it has been told, so the secrets are registered before the first line is
    // written.
    for (const std::string& secret : settings.secrets(true)) log.addSecret(secret);
    const FtpSettings ftp = settings.ftp(true);
    const DatabaseSettings db = settings.database(true);
    // Put together by hand from the single settings instead of taken from secrets(), so that a
    // value secrets() forgot would show up unmasked below.
    const std::vector<std::string> secrets = {ftp.user, ftp.password, db.user, db.password,
                                              formatSettingsKey(Installation::key())};
    for (const std::string& secret : secrets) {
        ASSERT_FALSE(secret.empty());
        // One line for each secret, in quotes as a server's reply would repeat it.
        log.failure("", "cannot reach the server", "the server said: no entry for '" + secret + "'");
    }
    // The login as a word of the updater's own sentence is no secret there.
    const std::string sentence = "the next start of the " + ftp.user + " tries again";
    log.note("", sentence);
    const std::string text = release.logText();
    for (const std::string& secret : secrets)
        EXPECT_EQ(text.find("'" + secret + "'"), std::string::npos) << secret;
    // Counts the masks as well, since a secret that was dropped from its line would also pass the
    // search above. Five secrets in five lines must give five masks.
    std::size_t masked = 0;
    for (std::size_t at = text.find("'***'"); at != std::string::npos; at = text.find("'***'", at + 1))
        ++masked;
    EXPECT_EQ(masked, secrets.size()) << text;
    EXPECT_NE(text.find(sentence), std::string::npos) << text;
}

/*
 * Runs download passes against a test FTP server and a test database, then checks what reached the
 * staging folder, the database, the log and the installation. The fixture prepares a product on
 * the server and an installation behind it; a test shapes the product, signs it and gives a pass
 * its rows. The pass reports to a recording view and returns an outcome, and the tests about
 * installing pass that outcome on to the hand-over. Signing fixes the bytes the pass will accept,
 * so a file changed afterwards without signing again no longer matches. The view gathers state, so
 * a test that runs more than one pass replaces it in between.
 */
#include "download_pass.h"

#include "handover.h"
#include "ini_file.h"
#include "server_env.h"
#include "signed_release.h"
#include "text_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace updater;

namespace {

// Keeps the latest status of a row and the latest script text, so anything reported earlier for
// the same row is overwritten. An empty unticked set means that every row is ticked.
struct RecordingView : PassView {
    std::set<std::size_t> unticked;
    std::vector<RowStatus> statuses;
    std::vector<std::int64_t> sizes;
    std::string log;
    int passed = 0;

    bool rowTicked(std::size_t row) override { return !unticked.contains(row); }
    void rowStatus(std::size_t row, RowStatus status) override
    {
        // The list grows no further than the highest row reported, and gaps are filled with
        // NotFetched. With row 0 silent and row 1 done it reads {NotFetched, Done}; with row 2 of
        // three silent it has two entries, not three.
        if (statuses.size() <= row) statuses.resize(row + 1, RowStatus::NotFetched);
        statuses[row] = status;
    }
    void expectedSize(std::int64_t size) override { sizes.push_back(size); }
    void scriptLog(const std::string& text) override { log = text; }
    void rowPassed() override { ++passed; }
};

constexpr RowStatus kDone = RowStatus::Done;
constexpr RowStatus kFailed = RowStatus::Failed;
constexpr RowStatus kNotFetched = RowStatus::NotFetched;
using Statuses = std::vector<RowStatus>;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

// The length is also the seed, so the same n gives the same bytes on every run and a failure can
// be repeated.
std::string randomText(std::size_t n)
{
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// Stands on the server and in the installation alike. Against an installed database at 6, its 9
// makes the scripts numbered above 6 due, here 8 and 9.
const char* const kServerVersions = "[lkdatacont]\r\nclient_version=3\r\ndatabase_version=9\r\n";

// The type decides where a row is staged. A BIN row loses its first folder, so bin/a.dll becomes
// Update/a.dll, while the other two kinds keep theirs, as in Update/scripts/8.sql.
Item bin(const char* name)
{
    return {name, "BIN", "", ""};
}
Item script(const char* name)
{
    return {name, "SCRIPTS", "", ""};
}
Item other(const char* name)
{
    return {name, "data", "", ""};
}

// What the check leaves behind: the server's version file, the staging folders,
// the database at version 6, the program at version 2. The product on the
// server holds release 3 / 9.
class PassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        product.write("version.ini", kServerVersions);
        product.write("bin/a.dll", "library a");
        product.write("bin/b.dll", "library b");
        product.write("scripts/5.sql", "create table t5 (id int)");
        product.write("scripts/6.sql", "create table t6 (id int)");
        product.write("scripts/8.sql", "create table t8 (id int);\ninsert into t8 values (8);");
        // Reads from t8, so it works only after script 8 has run, and the 8 inserted there becomes
        // 9 here. A wrong order shows as a failed script or a wrong value.
        product.write("scripts/9.sql", "create table t9 as select id + 1 as id from t8");
        product.write("data/readme.txt", "说明");
        writeFile(install / "version.ini", kServerVersions);
        for (const char* folder : {"Update/nowlog", "Update/log", "Update/scripts", "Update/data"})
            std::filesystem::create_directories(install / folder);
        testDb.exec(std::string(kVersionLogTable));
        // checked() states this 6 by hand instead of querying it, and records() filters it out, so
        // the three places have to change together.
        testDb.exec("insert into version_log (version_id) values (6)");
        values = install.datainitFor(product, testDb.settings());
        // checked() repeats this 2 as installedClient, so a change here needs the same change
        // there. The value reaches the installation only through writeDatainit().
        values.clientVersion = 2;
        install.writeDatainit(values);
    }

    // What a check that reached the database (or not) found.
    CheckResult checked(std::vector<Item> rows, bool database = true)
    {
        CheckResult c;
        c.installedClient = 2;
        c.server = readVersionFile(product.local("version.ini"));
        c.productDir = product.productDir();
        c.databaseConnected = database;
        // Without a database the installed version stays unset, which is not the same as version
        // 0.
        if (database) c.installedDatabase = 6;
        c.rows = std::move(rows);
        // A refusal is kept as text in the result instead of ending the test, so the pass still
        // runs with its rows and has to turn them down itself.
        try {
            c.release = fetchSignedRelease(
                ftp, c.productDir, Settings(install.dir(), Installation::key()).publisherKey(), c.server);
        } catch (const ReleaseRefused& e) {
            c.releaseProblem = e.what();
        }
        return c;
    }

    PassOutcome run(const std::vector<Item>& rows, const FtpSettings& login = ftpLogin(),
                    bool database = true)
    {
        // Built anew for each run, so what a test wrote with writeDatainit() beforehand takes
        // effect, such as another publisher key.
        Settings settings(install.dir(), Installation::key());
        // The retries of a real line, without its waits.
        ftp.setRetryPolicy({4, 10});
        ftp.setLog(&log);
        // Has to come before checked(), which fetches the signed release over this same client.
        ftp.connect(login);
        if (database) db.connect(testDb.settings());
        return DownloadPass(settings, ftp, db, log).run({checked(rows, database), "10.0.0.7"}, view);
    }

    // The pass and the hand-over after it, as the window runs them.
    HandoverOutcome runAndInstall(const std::vector<Item>& rows, const FtpSettings& login = ftpLogin(),
                                  bool database = true)
    {
        // The outcome stays in here and the caller sees just the hand-over's result. A test that
        // needs the plan or the refusal calls run() and handOver() itself.
        PassOutcome pass = run(rows, login, database);
        return handOver(
            install.dir(), pass, [](const auto&, const auto&) {}, log);
    }

    Rows records() const
    {
        return testDb.query("select version_id, Hostip, sql_text from version_log where version_id <> 6");
    }
    std::string logText() const { return readFile(install / kLogFile); }

    RemoteProduct product;
    TestDatabase testDb;
    Installation install;
    Datainit values;
    FtpClient ftp;
    Database db;
    // Members are initialised in the order of their declaration, so this one has to stay below
    // install, whose folder it takes.
    UpdateLog log{install.dir()};
    RecordingView view;
};

}  // namespace

// The six rows cover a script below the installed version, one equal to it and two above it. With
// the database at 6, scripts 5 and 6 are fetched but not run, and 8 and 9 run in that order.
TEST_F(PassTest, RunsTheNewerScriptsInListOrderAndRecordsTheUpdate)
{
    // Its bytes are not the signed ones, so the pass has to replace it rather than take it for a
    // staged copy it can keep.
    writeFile(install / "Update" / "scripts" / "5.sql", "an old local copy");
    product.sign();
    const std::vector<Item> rows = {bin("bin/a.dll"),        script("scripts/5.sql"),
                                    script("scripts/6.sql"), script("scripts/8.sql"),
                                    script("scripts/9.sql"), other("data/readme.txt")};
    PassOutcome outcome = run(rows);
    EXPECT_FALSE(outcome.rowFailed);
    EXPECT_FALSE(outcome.scriptFailed);
    EXPECT_EQ(view.statuses, Statuses(6, kDone));
    EXPECT_EQ(view.passed, 6);
    // Every signed file of the rows is fetched; scripts at or below the installed version are not run.
    std::vector<std::int64_t> sizes;
    for (const char* f :
         {"bin/a.dll", "scripts/5.sql", "scripts/6.sql", "scripts/8.sql", "scripts/9.sql", "data/readme.txt"})
        sizes.push_back(static_cast<std::int64_t>(std::filesystem::file_size(product.local(f))));
    EXPECT_EQ(view.sizes, sizes);
    EXPECT_EQ(readFile(install / "Update" / "a.dll"), "library a");
    EXPECT_EQ(readFile(install / "Update" / "scripts" / "5.sql"), "create table t5 (id int)");
    EXPECT_FALSE(testDb.tableExists("t5"));
    EXPECT_FALSE(testDb.tableExists("t6"));  // the installed version itself is not run again
    EXPECT_EQ(testDb.query("select id from t9"), (Rows{{"9"}}));
    // A script's log is its row name after a '#', a line break, its text and a closing '\r'. Two
    // scripts ran, yet the view ends with the text of the last one, and the database gets a single
    // record holding that same text, not one per script.
    const std::string log = "#scripts/9.sql\r\ncreate table t9 as select id + 1 as id from t8\r";
    EXPECT_EQ(view.log, log);
    EXPECT_EQ(records(), (Rows{{"9", "10.0.0.7", log}}));
    // The database is at 9 now; the program is once its files are in place.
    EXPECT_EQ(install.installedVersions(), "2/9");
    // The database version moved during the pass because the scripts had run by then. The program
    // version waits for the files, so the text goes from 2/9 to 3/9 here.
    EXPECT_TRUE(handOver(
                    install.dir(), outcome, [](const auto&, const auto&) {}, this->log)
                    .installed);
    EXPECT_EQ(install.installedVersions(), "3/9");
    EXPECT_EQ(readFile(install / "a.dll"), "library a");
    EXPECT_EQ(readFile(install / "data" / "readme.txt"), "说明");
}

TEST_F(PassTest, AMissingFileOrADroppedConnectionFailsOnlyItsRowWithTheReason)
{
    // Cut after every 64 KiB, five transfers bring too little of it.
    product.write("bin/big.dll", std::string(1024 * 1024, 'x'));
    // Signed first and removed afterwards, so the manifest still names it and the failure comes
    // from the server's answer to the fetch, not from a missing entry.
    product.write("bin/gone.dll", "soon gone");
    product.sign();
    std::filesystem::remove(product.local("bin/gone.dll"));
    // Two failed rows do not stop the hand-over: it reports success and installs what did arrive.
    // At 64 KiB a transfer, one try and four retries bring at most 320 KiB of the 1024 KiB in
    // big.dll.
    EXPECT_TRUE(runAndInstall({bin("bin/gone.dll"), bin("bin/big.dll"), bin("bin/a.dll")}, ftpLogin("-cut"))
                    .installed);
    EXPECT_EQ(view.statuses, (Statuses{kFailed, kFailed, kDone}));
    EXPECT_EQ(view.passed, 1);
    EXPECT_FALSE(std::filesystem::exists(install / "gone.dll"));
    EXPECT_FALSE(std::filesystem::exists(install / "big.dll"));
    EXPECT_EQ(readFile(install / "a.dll"), "library a");
    // No script was due: the database is at the release's version; the program is not.
    EXPECT_EQ(install.installedVersions(), "2/9");
    // With no script among the rows the pass still records version 9, with a fixed text in place
    // of a script log. The column holds GBK bytes, so the expected text is converted before it is
    // compared.
    EXPECT_EQ(records(), (Rows{{"9", "10.0.0.7", utf8ToGbk("无脚本")}}));
    EXPECT_NE(logText().find("[bin/gone.dll] fetch failed: "), std::string::npos) << logText();
    EXPECT_NE(logText().find("550"), std::string::npos) << logText();  // the server's own answer
    EXPECT_NE(logText().find("[bin/big.dll] fetch failed: "), std::string::npos) << logText();
    EXPECT_NE(logText().find("the line failed: retry 4 of 4"), std::string::npos) << logText();
    // A missing file is an answer from the server and not a broken line, so it must not use up
    // retries.
    EXPECT_EQ(logText().find("[bin/gone.dll] the line failed"), std::string::npos) << logText();
}

// Each case spoils one thing and gives the expected status of the library row and the script row.
// A changed file costs just its own row. A missing signature, a manifest with one byte more or a
// different key costs both, because nothing in the manifest can then be relied on.
TEST_F(PassTest, NothingUnverifiedIsKeptOrRun)
{
    const struct {
        const char* name;
        std::function<void()> spoil;
        Statuses expected;
    } cases[] = {
        {"tampered library", [&] { product.write("bin/a.dll", "library A"); }, {kFailed, kDone}},
        {"tampered script",
         [&] { product.write("scripts/8.sql", "create table evil (id int)"); },
         {kDone, kFailed}},
        {"unsigned release",
         [&] { std::filesystem::remove(product.local(kSignatureFile)); },
         {kFailed, kFailed}},
        {"manifest changed after signing",
         [&] { writeFile(product.local(kManifestFile), readFile(product.local(kManifestFile)) + "\n"); },
         {kFailed, kFailed}},
        {"another publisher's key",
         [&] {
             // The release stays signed as before; what changes is the key the installation checks
             // it with. The loop puts the right key back at the start of a case.
             auto [pk, sk] = makeKeyPair();
             values.publisherKey = toHex(pk.data(), pk.size());
             install.writeDatainit(values);
         },
         {kFailed, kFailed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        product.write("bin/a.dll", "library a");
        product.write("scripts/8.sql", "create table t8 (id int);\ninsert into t8 values (8);");
        // Each case starts without the copies the one before verified and staged.
        std::filesystem::remove(install / "Update" / "a.dll");
        std::filesystem::remove(install / "Update" / "scripts" / "8.sql");
        values.publisherKey = publisherKeyText();
        install.writeDatainit(values);
        // A table left by the case before would make the script's create fail, or would look like
        // a script that ran when it should not have.
        testDb.exec("drop table if exists t8");
        testDb.exec("drop table if exists evil");
        // Undoes what the case before did to the manifest or the signature. It has to follow the
        // writes that restore the files and come before spoil(), or the spoiled bytes would be
        // signed as well.
        product.sign();
        c.spoil();
        view = RecordingView();
        run({bin("bin/a.dll"), script("scripts/8.sql")});
        EXPECT_EQ(view.statuses, c.expected);
        EXPECT_EQ(std::filesystem::exists(install / "Update" / "a.dll"), c.expected[0] == kDone);
        EXPECT_EQ(std::filesystem::exists(install / "Update" / "scripts" / "8.sql"), c.expected[1] == kDone);
        EXPECT_EQ(testDb.tableExists("t8"), c.expected[1] == kDone);
        EXPECT_FALSE(testDb.tableExists("evil"));
    }
    product.write("bin/extra.dll", "not signed");
    view = RecordingView();
    run({bin("bin/extra.dll")});
    EXPECT_EQ(view.statuses, (Statuses{kFailed}));
    EXPECT_FALSE(std::filesystem::exists(install / "Update" / "extra.dll"));
}

TEST_F(PassTest, AReleaseWhoseVersionsAreNotTheSignedOnesIsRefused)
{
    const struct {
        const char* name;
        std::function<void()> spoil;
        const char* reason;
    } cases[] = {
        {"version.ini changed after signing",
         [&] { product.write("version.ini", "[lkdatacont]\r\nclient_version=99\r\ndatabase_version=9\r\n"); },
         "disagrees with the signed release"},
        {"an older signed release replayed (program)",
         [&] {
             // The installed program is at 2, so a release naming 1 is a step back even with a
             // valid signature. The next case does the same for the database, with 5 against 6.
             product.write("version.ini", "[lkdatacont]\r\nclient_version=1\r\ndatabase_version=9\r\n");
             product.sign();
         },
         "is older than what is installed"},
        {"an older signed release replayed (database)",
         [&] {
             product.write("version.ini", "[lkdatacont]\r\nclient_version=3\r\ndatabase_version=5\r\n");
             product.sign();
         },
         "is older than what is installed"},
        {"a manifest without versions",
         [&] {
             std::string manifest = readFile(product.local(kManifestFile));
             // The inner find gives the end of the first line and the outer one the end of the
             // second, so the first two lines are replaced by the header without versions and the
             // file entries stay.
             manifest = std::string(kManifestHeaderUnversioned) +
                        manifest.substr(manifest.find('\n', manifest.find('\n') + 1));
             writeFile(product.local(kManifestFile), manifest);
             // Signed again with the publisher's own key, so the refusal comes from the missing
             // versions and not from a signature that does not fit.
             writeFile(product.local(kSignatureFile), signManifest(manifest, publisherSecretKey()));
         },
         "names no versions"},
    };
    const std::vector<Item> rows = {bin("bin/a.dll"), script("scripts/8.sql"), bin("bin/b.dll")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        product.write("version.ini", kServerVersions);
        product.sign();
        c.spoil();
        view = RecordingView();
        // A refused release fails the ticked rows and leaves this one without a status, which is
        // why two statuses are expected for three rows.
        view.unticked = {2};
        PassOutcome outcome = run(rows);
        EXPECT_TRUE(outcome.refused);
        EXPECT_NE(outcome.refusal.find(c.reason), std::string::npos) << outcome.refusal;
        EXPECT_NE(logText().find(c.reason), std::string::npos);
        EXPECT_EQ(view.statuses, (Statuses{kFailed, kFailed}));
        EXPECT_TRUE(view.sizes.empty());  // nothing was even asked for
        handOver(
            install.dir(), outcome, [](const auto&, const auto&) {}, log);
        EXPECT_FALSE(std::filesystem::exists(install / "a.dll"));
        EXPECT_FALSE(testDb.tableExists("t8"));
        EXPECT_TRUE(records().empty());
        // The part after the slash stays '-' until a pass brings the database to the release's
        // version; the 6 seeded in version_log does not appear here.
        EXPECT_EQ(install.installedVersions(), "2/-");
    }
    // The genuine release goes through.
    product.write("version.ini", kServerVersions);
    product.sign();
    view = RecordingView();
    EXPECT_TRUE(runAndInstall(rows).installed);
    EXPECT_EQ(install.installedVersions(), "3/9");
    EXPECT_EQ(readFile(install / "b.dll"), "library b");
}

// Script 8 succeeds and script 9 breaks off at its second statement. One failed script is enough
// to hold back both versions and the record, although the library still arrives and is installed.
TEST_F(PassTest, AFailingScriptNamesItsStatementAndRecordsNoVersion)
{
    const std::string bad = "create table t9 (id int);\ninsert into nowhere values (1);";
    product.write("scripts/9.sql", bad);
    product.sign();
    EXPECT_TRUE(
        runAndInstall({script("scripts/8.sql"), script("scripts/9.sql"), bin("bin/a.dll")}).installed);
    EXPECT_EQ(view.statuses, (Statuses{kDone, kFailed, kDone}));
    EXPECT_EQ(view.log, "#scripts/9.sql\r\n" + bad + "\r");
    EXPECT_TRUE(testDb.tableExists("t8"));
    // The first statement of the failed script is not rolled back, so the table it created stays.
    EXPECT_TRUE(testDb.tableExists("t9"));
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(readFile(install / "a.dll"), "library a");
    EXPECT_EQ(install.installedVersions(), "2/-");  // offered again: neither version claims the release
    EXPECT_NE(logText().find(
                  "[scripts/9.sql] script row failed: the script failed: statement 2 (insert into nowhere "
                  "values (1)) failed: Table '" +
                  testDb.name() + ".nowhere' doesn't exist"),
              std::string::npos)
        << logText();
}

// The pass gets an unconnected database, while the fixture's own connection is still there to
// prove that no script ran.
TEST_F(PassTest, WithoutTheDatabaseScriptRowsFailAndOthersArrive)
{
    product.sign();
    EXPECT_TRUE(runAndInstall({script("scripts/8.sql"), bin("bin/a.dll")}, ftpLogin(), false).installed);
    EXPECT_EQ(view.statuses, (Statuses{kFailed, kDone}));
    EXPECT_EQ(readFile(install / "a.dll"), "library a");
    EXPECT_FALSE(testDb.tableExists("t8"));
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(install.installedVersions(), "2/-");
    EXPECT_NE(logText().find("[scripts/8.sql] script row failed: the database is not connected"),
              std::string::npos);
}

TEST_F(PassTest, AnUntickedDueScriptKeepsBothVersions)
{
    product.sign();
    // Row 0 is the script. Leaving it out counts as an unfinished update even though no row
    // failed, so a.dll is installed but neither version moves.
    view.unticked = {0};
    EXPECT_TRUE(runAndInstall({script("scripts/8.sql"), bin("bin/a.dll")}).installed);
    EXPECT_EQ(view.statuses, (Statuses{kNotFetched, kDone}));
    EXPECT_EQ(readFile(install / "a.dll"), "library a");
    EXPECT_FALSE(testDb.tableExists("t8"));
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(install.installedVersions(), "2/-");
    // Ticked the next time, the update is complete.
    view = RecordingView();
    // The new view has no unticked rows. The library is in place from the first round, and with
    // the script run the release is complete.
    EXPECT_TRUE(runAndInstall({script("scripts/8.sql"), bin("bin/a.dll")}).installed);
    EXPECT_TRUE(testDb.tableExists("t8"));
    EXPECT_EQ(install.installedVersions(), "3/9");
}

TEST_F(PassTest, PathsThatLeaveTheStagingFolderFailUnfetched)
{
    product.write("evil.dll", "evil");
    product.sign();
    // The rows climb out with '..' at the start or behind a folder, name an absolute path, name no
    // file at all, or use backslashes and a drive letter. The last two forms must fail on every
    // platform, also where a backslash is an ordinary character in a file name.
    run({other("../evil.dll"), bin("bin/../../evil.dll"), other("/tmp/evil.dll"), bin("bin/"), bin("bin"),
         other("data\\..\\..\\evil.dll"), other("C:\\evil.dll")});
    EXPECT_EQ(view.statuses, Statuses(7, kFailed));
    EXPECT_TRUE(view.sizes.empty());  // the server was not even asked
    // The places where the rows would land if they were followed. Update/../evil.dll is evil.dll
    // in the installation, and the BIN row without its bin/ gives Update/../../evil.dll, which
    // lies beside the installation.
    EXPECT_FALSE(std::filesystem::exists(install.dir().parent_path() / "evil.dll"));
    EXPECT_FALSE(std::filesystem::exists(install / "evil.dll"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/evil.dll"));
}

TEST_F(PassTest, OnlyWhatThisPassFetchedAndVerifiedIsInstalled)
{
    // Written before signing, so the list file belongs to the release. That is why its staged
    // copies are installed although no row names them, while 2.ini is left out.
    product.write("log/3.ini", "[a]\r\nName=bin/b.dll\r\ntype=BIN\r\n");
    product.sign();
    // What an earlier, interrupted pass and check left in the staging folder.
    writeFile(install / "Update" / "a.dll", "a partial file");
    writeFile(install / "Update" / "evil.dll", "never signed");
    writeFile(install / "Update" / "scripts" / "9.sql.part", "create table");
    writeFile(install / "Update" / "nowlog" / "3.ini", readFile(product.local("log/3.ini")));
    writeFile(install / "Update" / "log" / "3.ini", readFile(product.local("log/3.ini")));
    writeFile(install / "Update" / "log" / "2.ini", "a list file of no signed release");
    EXPECT_TRUE(runAndInstall({bin("bin/b.dll")}).installed);
    EXPECT_EQ(readFile(install / "b.dll"), "library b");
    EXPECT_EQ(readFile(install / "nowlog" / "3.ini"), readFile(product.local("log/3.ini")));
    EXPECT_EQ(readFile(install / "log" / "3.ini"), readFile(product.local("log/3.ini")));
    for (const char* never : {"a.dll", "evil.dll", "scripts/9.sql.part", "scripts/9.sql", "log/2.ini"})
        EXPECT_FALSE(std::filesystem::exists(install / never)) << never;
    // No script was among the rows, so none was left undone and both versions move.
    EXPECT_EQ(install.installedVersions(), "3/9");
}

TEST_F(PassTest, ALinkAsTheStagingFolderIsNeverFollowed)
{
    TempDir outside;
    writeFile(outside / "a.dll", "outside");
    // SetUp() made a real folder here, and the link can only take its name once that is gone.
    std::filesystem::remove_all(install / "Update");
    if (!makeLink(outside.path(), install / "Update", true)) GTEST_SKIP() << kNoLinks;
    product.sign();
    PassOutcome outcome = run({bin("bin/a.dll"), bin("bin/b.dll")});
    EXPECT_TRUE(outcome.refused);
    EXPECT_EQ(view.statuses, (Statuses{kFailed, kFailed}));
    handOver(
        install.dir(), outcome, [](const auto&, const auto&) {}, log);
    EXPECT_EQ(readFile(outside / "a.dll"), "outside");
    // The count shows that nothing was added next to a.dll, and the line above that a.dll itself
    // was not overwritten.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_FALSE(std::filesystem::exists(install / "a.dll"));
    EXPECT_EQ(install.installedVersions(), "2/-");

    // Removes the link itself and not the folder it points to. With a real folder in its place the
    // same rows go through.
    std::filesystem::remove(install / "Update");
    std::filesystem::create_directory(install / "Update");
    view = RecordingView();
    EXPECT_TRUE(runAndInstall({bin("bin/a.dll"), bin("bin/b.dll")}).installed);
    EXPECT_EQ(readFile(install / "a.dll"), "library a");
    EXPECT_EQ(install.installedVersions(), "3/9");
}

// The ending decides that a file is a script, whatever its type or letter case, and the version
// comes from the last script row before it. After scripts/8.sql it is 8, above the installed 6, so
// extra.SQL runs. For old.sql it is still 0, so that file is fetched and not run.
TEST_F(PassTest, AnSqlFileOfAnotherTypeRunsUnderTheLastScriptVersion)
{
    product.write("data/extra.SQL", "create table t_extra (id int)");
    product.write("bin/old.sql", "create table t_old (id int)");
    product.sign();
    run({bin("bin/old.sql"), script("scripts/8.sql"), other("data/extra.SQL")});
    EXPECT_EQ(view.statuses, (Statuses{kDone, kDone, kDone}));
    EXPECT_FALSE(testDb.tableExists("t_old"));  // before any script row the version is 0
    EXPECT_TRUE(testDb.tableExists("t_extra"));
    EXPECT_EQ(view.log, "#data/extra.SQL\r\ncreate table t_extra (id int)\r");
}

TEST_F(PassTest, AServerWithoutSizeStillDelivers)
{
    product.sign();
    run({bin("bin/a.dll"), script("scripts/8.sql")}, ftpLogin("-nosize"));
    EXPECT_EQ(view.statuses, (Statuses{kDone, kDone}));
    // An unknown size reaches the view as -1, once for each row, and does not fail the row.
    EXPECT_EQ(view.sizes, (std::vector<std::int64_t>{-1, -1}));
}

TEST_F(PassTest, AFileInstalledAsSignedAlreadyIsNeitherFetchedNorInstalledAgain)
{
    product.write("log/3.ini", "[a]\r\nName=bin/a.dll\r\ntype=BIN\r\n[b]\r\nName=bin/b.dll\r\ntype=BIN\r\n");
    product.sign();
    writeFile(install / "a.dll", "library a");  // the release's file already
    writeFile(install / "b.dll", "library b, an older one");
    PassOutcome pass = run({bin("bin/a.dll"), bin("bin/b.dll")});
    EXPECT_EQ(view.statuses, (Statuses{kDone, kDone}));
    EXPECT_TRUE(serverCommands("RETR " + product.productDir() + "bin/a.dll").empty());
    EXPECT_EQ(serverCommands("RETR " + product.productDir() + "bin/b.dll").size(), 1u);
    EXPECT_NE(logText().find("the installed copy is the signed one already: not fetched"), std::string::npos)
        << logText();
    // Asserted and not just expected, because the next line reads the first entry. The plan leaves
    // out a.dll, which is in place already, and the update still counts as complete.
    ASSERT_EQ(pass.plan.files.size(), 1u);
    EXPECT_EQ(pass.plan.files[0].target, "b.dll");
    EXPECT_TRUE(handOver(
                    install.dir(), pass, [](const auto&, const auto&) {}, log)
                    .installed);
    EXPECT_EQ(readFile(install / "a.dll"), "library a");
    EXPECT_EQ(readFile(install / "b.dll"), "library b");
    EXPECT_EQ(install.installedVersions(), "3/9");
}

TEST_F(PassTest, AVerifiedStagedCopyIsNotFetchedAgain)
{
    product.sign();
    // What an earlier pass verified and staged, and what it left that is not the release's.
    writeFile(install / "Update" / "a.dll", "library a");
    writeFile(install / "Update" / "b.dll", "library b, cut short or changed");
    PassOutcome pass = run({bin("bin/a.dll"), bin("bin/b.dll")});
    EXPECT_EQ(view.statuses, (Statuses{kDone, kDone}));
    EXPECT_TRUE(serverCommands("RETR " + product.productDir() + "bin/a.dll").empty());
    EXPECT_EQ(serverCommands("RETR " + product.productDir() + "bin/b.dll").size(), 1u);
    EXPECT_NE(logText().find(
                  "[bin/a.dll] the staged copy from an earlier pass is the signed one already: not fetched"),
              std::string::npos)
        << logText();
    // Unlike a file that is already installed, a staged copy stays in the plan: it saves the fetch
    // but still has to be installed.
    EXPECT_EQ(pass.plan.files.size(), 2u);
    EXPECT_TRUE(handOver(
                    install.dir(), pass, [](const auto&, const auto&) {}, log)
                    .installed);
    EXPECT_EQ(readFile(install / "a.dll"), "library a");
    EXPECT_EQ(readFile(install / "b.dll"), "library b");
}

TEST_F(PassTest, WhatAnInterruptedFetchLeftIsContinuedOnlyWhenItCanBeTheSignedFile)
{
    // Random bytes do not repeat, so a transfer continued at the wrong place would give different
    // content.
    const std::string content = randomText(300 * 1024);
    product.write("bin/big.dll", content);
    product.sign();
    const std::size_t half = content.size() / 2;
    std::string spoiled = content.substr(0, half);
    // One flipped bit leaves the length plausible. The fetch therefore continues at 153600, the
    // finished file does not match its signed digest, and a second fetch starts at 0.
    spoiled[10] ^= 1;
    const struct {
        const char* name;
        std::string left;
        const char* variant;
        std::vector<std::int64_t> retrievals;  // where each RETR started
    } cases[] = {
        {"the signed file's start", content.substr(0, half), "", {static_cast<std::int64_t>(half)}},
        {"another file's start: fetched whole once", spoiled, "", {static_cast<std::int64_t>(half), 0}},
        {"longer than the signed file: fetched whole", content + "more", "", {0}},
        {"the whole signed file: only checked", content, "", {}},
        {"a server without REST STREAM: fetched whole", content.substr(0, half), "-norest", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteProduct release;  // a folder of its own: its sessions are this case's
        for (const char* file : {"version.ini", "bin/big.dll"})
            release.write(file, readFile(product.local(file)));
        release.sign();
        // Replaces all the values so that they point to this case's release folder, which is why
        // the program version has to be set again.
        values = install.datainitFor(release, testDb.settings());
        values.clientVersion = 2;
        install.writeDatainit(values);
        // The case before installed the signed file. If it stayed, the row would be done without a
        // transfer and the partial file would not be put to use.
        std::filesystem::remove(install / "big.dll");
        writeFile(install / "Update" / "big.dll.part", c.left);
        view = RecordingView();
        const std::string remote = release.productDir() + "bin/big.dll";
        Settings settings(install.dir(), Installation::key());
        ftp.setRetryPolicy({4, 10});
        ftp.connect(ftpLogin(c.variant));
        // run() works on the fixture's product, so the pass is put together by hand here.
        // checked() fills in the rows and versions, and the folder and the signed release are then
        // replaced by those of this case.
        CheckResult check = checked({bin("bin/big.dll")});
        check.productDir = release.productDir();
        check.release = fetchSignedRelease(ftp, check.productDir, settings.publisherKey(), check.server);
        PassOutcome pass = DownloadPass(settings, ftp, db, log).run({check, "10.0.0.7"}, view);
        EXPECT_EQ(view.statuses, (Statuses{kDone}));
        EXPECT_EQ(readFile(install / "Update" / "big.dll"), content);
        EXPECT_FALSE(std::filesystem::exists(install / "Update" / "big.dll.part"));
        EXPECT_EQ(retrievals(remote), c.retrievals);
        EXPECT_TRUE(handOver(
                        install.dir(), pass, [](const auto&, const auto&) {}, log)
                        .installed);
        EXPECT_EQ(readFile(install / "big.dll"), content);
    }
}

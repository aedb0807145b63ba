/*
 * Runs UpdateCheck against an FTP server and a database server, with a product folder on the one
 * and a temporary installation on disk. A test arranges the product, the database or the staging
 * folder and then, as a rule, calls runCheck, which writes the settings file, reads it back
 * through Settings and runs the check. What happened is judged from four sides: the returned
 * result, the calls a RecordingView received, the text of the log file and the files found on
 * disk. An empty result stands for a failed check, and the log holds its reason.
 */
#include "update_check.h"

#include "server_env.h"

#include <gtest/gtest.h>

using namespace updater;

namespace {

// Records what the check reports.
struct RecordingView : CheckView {
    std::vector<std::string> statuses;
    // Empty means the call never came, which differs from a call that brought a value: database is
    // false after a failed connection but empty when the check stopped earlier.
    std::optional<int> installed;
    std::optional<VersionPair> server;
    std::optional<bool> database;
    std::optional<std::string> installedDatabase;
    std::vector<std::string> items;

    void checkStatus(const std::string& text) override { statuses.push_back(text); }
    void installedVersion(int v) override { installed = v; }
    void serverVersions(const VersionPair& v) override { server = v; }
    void itemsBuilt(const ItemList& list) override
    {
        // A later list replaces the earlier one, so items holds the last list reported and no
        // mixture.
        items.clear();
        for (const auto& i : list.items()) items.push_back(i.name);
    }
    void databaseConnected(bool c) override { database = c; }
    void installedDatabaseVersion(const std::string& v) override { installedDatabase = v; }
};

class CheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        product.write("version.ini", "[lkdatacont]\r\nclient_version=9\r\ndatabase_version=20\r\n");
        product.write("log/9.ini", "[a]\r\nName=bin/nine.dll\r\ntype=BIN\r\n");
        // Together with version.ini and log this makes three entries in the product folder, the
        // number the listing test counts at its end.
        product.mkdir("bin");
        std::filesystem::create_directories(install / "Update" / "nowlog");
    }

    // The settings and the check live for one call, while ftp, db and log belong to the fixture,
    // so a test can go on using the same client afterwards. The settings file is written first
    // because Settings is built from the folder, not from the values.
    std::optional<CheckResult> runCheck(const Datainit& values, RecordingView& view)
    {
        install.writeDatainit(values);
        Settings settings(install.dir(), Installation::key());
        UpdateCheck check(settings, ftp, db, settings.ftp(true), true, log);
        return check.run(view);
    }

    Datainit values(const DatabaseSettings& database) const
    {
        Datainit v = install.datainitFor(product, database);
        // One behind the server's 9, so the single row of log/9.ini is what the tests expect to be
        // listed.
        v.clientVersion = 8;
        return v;
    }

    RemoteProduct product;
    Installation install;
    FtpClient ftp;
    Database db;
    // Has to stay below install: members are initialised in the order of their declaration, and
    // this one needs the folder.
    UpdateLog log{install.dir()};
};

}  // namespace

TEST_F(CheckTest, NamesFromTheServerNeverLeaveTheStagingFolder)
{
    product.mkdir("log/10.ini");  // a folder that looks like a list file
    // On Linux a backslash is an ordinary character in a file name. Read as a separator, this name
    // would climb out of the log folder.
    product.write("log/11\\..\\..\\evil.ini", "[a]\r\nName=bin/evil.dll\r\n");
    product.mkdir("..\\outside");
    product.mkdir("data\\..\\..");
    TestDatabase testDb;
    RecordingView view;
    ASSERT_TRUE(runCheck(values(testDb.settings()), view));
    EXPECT_EQ(view.items, std::vector<std::string>{"bin/nine.dll"});
    std::vector<std::string> staged;
    for (const auto& e : std::filesystem::recursive_directory_iterator(install / "Update"))
        staged.push_back(std::filesystem::relative(e.path(), install / "Update").generic_string());
    // A directory iterator promises no order, so the names are sorted before the exact comparison.
    std::sort(staged.begin(), staged.end());
    EXPECT_EQ(staged, (std::vector<std::string>{"log", "log/9.ini", "nowlog", "nowlog/9.ini"}));
    // Where the folder named ..\outside would appear if its name were taken as a path from the
    // program folder.
    EXPECT_FALSE(std::filesystem::exists(install.dir().parent_path() / "outside"));
}

TEST_F(CheckTest, ReportsWhatItFoundAsATypedResult)
{
    TestDatabase testDb;
    testDb.exec(std::string(kVersionLogTable));
    // The highest id counts as the installed version: 14 here, a number in the result and the text
    // "14" in the view.
    testDb.exec("insert into version_log (version_id) values (12), (14)");
    RecordingView view;
    auto result = runCheck(values(testDb.settings()), view);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->installedClient, 8);
    EXPECT_EQ(result->server, (VersionPair{9, 20}));
    EXPECT_EQ(result->productDir, product.productDir());
    EXPECT_TRUE(result->databaseConnected);
    EXPECT_EQ(result->installedDatabase, 14);
    ASSERT_EQ(result->rows.size(), 1u);
    EXPECT_EQ(result->rows[0].name, "bin/nine.dll");
    EXPECT_EQ(view.installedDatabase, "14");
}

TEST_F(CheckTest, TheDatabaseBeingUnreachableIsNoFailure)
{
    RecordingView view;
    auto result = runCheck(values(unreachableDatabase()), view);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->databaseConnected);
    EXPECT_EQ(result->installedDatabase, std::nullopt);
    // An empty optional does not equal false, so this also proves that the failed connection was
    // reported.
    EXPECT_EQ(view.database, false);
    EXPECT_EQ(view.installedDatabase, std::nullopt);
    EXPECT_EQ(view.server, (VersionPair{9, 20}));
    EXPECT_EQ(view.installed, 8);
    EXPECT_EQ(view.items, std::vector<std::string>{"bin/nine.dll"});
    EXPECT_NE(
        readFile(install / kLogFile).find("the database is not connected: cannot connect to the database: "),
        std::string::npos);
}

TEST_F(CheckTest, WithoutTheSettingsKeyTheLoginFails)
{
    install.writeDatainit(values(unreachableDatabase()));
    // Built by hand because runCheck passes the key every time.
    Settings settings(install.dir(), std::nullopt);
    UpdateCheck check(settings, ftp, db, settings.ftp(true), true, log);
    RecordingView view;
    EXPECT_FALSE(check.run(view));
    EXPECT_NE(readFile(install / kLogFile).find("check failed: cannot log in to the update server: "),
              std::string::npos);
    // The login fails before the first status is reported.
    EXPECT_TRUE(view.statuses.empty());
}

TEST_F(CheckTest, EveryMissingPieceOnTheServerFailsTheCheck)
{
    const struct {
        const char* name;
        std::function<void(RemoteProduct&)> breakIt;
    } cases[] = {
        {"no version.ini", [](RemoteProduct& p) { std::filesystem::remove(p.local("version.ini")); }},
        {"no log folder", [](RemoteProduct& p) { std::filesystem::remove_all(p.local("log")); }},
        {"no product folder", [](RemoteProduct& p) { std::filesystem::remove_all(p.local()); }},
    };
    for (const auto& c : cases) {
        // A new product for each case, so every failure has one cause and the damage does not add
        // up.
        RemoteProduct broken;
        broken.write("version.ini", "[lkdatacont]\r\nclient_version=9\r\n");
        broken.write("log/9.ini", "[a]\r\nName=x\r\n");
        c.breakIt(broken);
        // The helper values() describes the fixture's own product, so the settings are made here
        // for the broken one.
        Datainit v = install.datainitFor(broken, unreachableDatabase());
        RecordingView view;
        EXPECT_FALSE(runCheck(v, view)) << c.name;
        EXPECT_EQ(view.database, std::nullopt) << c.name;  // the database steps never ran
    }
}

TEST_F(CheckTest, AListingWithoutEndFailsTheCheckAtItsLimit)
{
    Datainit v = values(unreachableDatabase());
    // Only the login changes; its suffix picks the server's behaviour, and the product and version
    // stay as values() set them.
    v.ftp = ftpLogin("-endless");
    RecordingView view;
    EXPECT_FALSE(runCheck(v, view));
    EXPECT_NE(readFile(install / kLogFile)
                  .find("the server sent more than " + std::to_string(kListingLimit) + " bytes"),
              std::string::npos)
        << readFile(install / kLogFile);
    // The same client goes on working with an ordinary server.
    ftp.connect(ftpLogin());
    ftp.changeDir(product.productDir());
    EXPECT_EQ(ftp.list().size(), 3u);
}

TEST_F(CheckTest, ALinkAsTheStagingFolderIsNeverFollowed)
{
    TempDir outside;
    // The file behind the link shows both kinds of harm: it would be missing after a clean-up, and
    // a fetched list would appear beside it.
    writeFile(outside / "nowlog" / "keep.ini", "keep");
    std::filesystem::remove_all(install / "Update");
    if (!makeLink(outside.path(), install / "Update", true)) GTEST_SKIP() << kNoLinks;
    RecordingView view;
    EXPECT_FALSE(runCheck(values(unreachableDatabase()), view));
    std::vector<std::string> there;
    for (const auto& e : std::filesystem::recursive_directory_iterator(outside.path()))
        there.push_back(e.path().lexically_relative(outside.path()).generic_string());
    // No sorting is needed: a recursive iterator gives a folder before its contents, and there is
    // a single entry at each level.
    EXPECT_EQ(there, (std::vector<std::string>{"nowlog", "nowlog/keep.ini"}));
    EXPECT_NE(readFile(install / kLogFile).find("is not a folder of its own"), std::string::npos);
}

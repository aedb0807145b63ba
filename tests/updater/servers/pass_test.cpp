#include "download_pass.h"

#include "ini_file.h"
#include "server_env.h"
#include "text_codec.h"

#include <gtest/gtest.h>

#include <set>

using namespace updater;

namespace {

struct RecordingView : PassView {
  std::set<std::size_t> unticked;
  std::vector<RowStatus> statuses;
  std::vector<std::int64_t> sizes;
  std::string log;
  int passed = 0;

  bool rowTicked(std::size_t row) override { return !unticked.contains(row); }
  void rowStatus(std::size_t row, RowStatus status) override {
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

const char* const kServerVersions = "[lkdatacont]\r\nclient_version=3\r\ndatabase_version=9\r\n";

// What the check leaves behind: the server's version file, the staging folders,
// the database at version 6. The product on the server holds the usual files.
class PassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    product.write("version.ini", kServerVersions);
    product.write("bin/a.dll", "library a");
    product.write("bin/b.dll", "library b");
    product.write("scripts/5.sql", "create table t5 (id int)");
    product.write("scripts/8.sql", "create table t8 (id int);\ninsert into t8 values (8);");
    product.write("scripts/9.sql", "create table t9 as select id + 1 as id from t8");
    product.write("data/readme.txt", "说明");
    writeFile(install / "version.ini", kServerVersions);
    for (const char* folder : {"Update/nowlog", "Update/log", "Update/scripts", "Update/data"})
      std::filesystem::create_directories(install / folder);
    testDb.exec(std::string(kVersionLogTable));
    testDb.exec("insert into version_log (version_id) values (6)");
    values = install.datainitFor(product, testDb.settings());
    values.clientVersion = 2;
    install.writeDatainit(values);
  }

  PassOutcome run(const std::vector<Item>& rows, const FtpSettings& login = ftpLogin(), bool database = true) {
    Settings settings(install.dir(), Installation::key());
    ftp.connect(login);
    if (database) db.connect(testDb.settings());
    PassInputs inputs{rows, database ? "6" : "--", "9", database, "10.0.0.7", product.productDir()};
    return DownloadPass(settings, ftp, db).run(inputs, view);
  }

  std::vector<std::vector<std::optional<std::string>>> records() const {
    return testDb.query("select version_id, Hostip, sql_text from version_log where version_id <> 6");
  }

  RemoteProduct product;
  TestDatabase testDb;
  Installation install;
  Datainit values;
  FtpClient ftp;
  Database db;
  RecordingView view;
};

Item bin(const char* name) { return {name, "BIN", "", ""}; }
Item script(const char* name) { return {name, "SCRIPTS", "", ""}; }
Item other(const char* name) { return {name, "data", "", ""}; }

}  // namespace

TEST_F(PassTest, RunsTheNewerScriptsInListOrderAndRecordsTheUpdate) {
  writeFile(install / "Update" / "scripts" / "5.sql", "an old local copy");
  product.sign();
  PassOutcome outcome =
      run({bin("bin/a.dll"), script("scripts/5.sql"), script("scripts/8.sql"), script("scripts/9.sql"),
           other("data/readme.txt")});
  EXPECT_FALSE(outcome.rowFailed);
  EXPECT_FALSE(outcome.scriptFailed);
  EXPECT_EQ(view.statuses, (Statuses{kDone, kDone, kDone, kDone, kDone}));
  EXPECT_EQ(view.passed, 5);
  std::vector<std::int64_t> sizes;
  for (const char* f : {"bin/a.dll", "scripts/5.sql", "scripts/8.sql", "scripts/9.sql", "data/readme.txt"})
    sizes.push_back(static_cast<std::int64_t>(std::filesystem::file_size(product.local(f))));
  EXPECT_EQ(view.sizes, sizes);
  EXPECT_EQ(readFile(install / "Update" / "a.dll"), "library a");
  EXPECT_EQ(readFile(install / "Update" / "data" / "readme.txt"), "说明");
  EXPECT_FALSE(std::filesystem::exists(install / "Update" / "scripts" / "5.sql"));
  EXPECT_FALSE(testDb.tableExists("t5"));
  EXPECT_EQ(testDb.query("select id from t9"), (std::vector<std::vector<std::optional<std::string>>>{{"9"}}));
  const std::string log = "#scripts/9.sql\r\ncreate table t9 as select id + 1 as id from t8\r";
  EXPECT_EQ(view.log, log);
  EXPECT_EQ(records(), (std::vector<std::vector<std::optional<std::string>>>{{"9", "10.0.0.7", log}}));
  EXPECT_EQ(install.installedVersions(), "3/9");
}

TEST_F(PassTest, AMissingFileOrADroppedConnectionFailsOnlyItsRow) {
  product.write("bin/big.dll", std::string(200 * 1024, 'x'));
  product.write("bin/gone.dll", "soon gone");
  product.sign();
  std::filesystem::remove(product.local("bin/gone.dll"));
  PassOutcome outcome = run({bin("bin/gone.dll"), bin("bin/big.dll"), bin("bin/a.dll")}, ftpLogin("-cut"));
  EXPECT_TRUE(outcome.rowFailed);
  EXPECT_EQ(view.statuses, (Statuses{kFailed, kFailed, kDone}));
  EXPECT_EQ(view.passed, 1);
  EXPECT_FALSE(std::filesystem::exists(install / "Update" / "gone.dll"));
  EXPECT_FALSE(std::filesystem::exists(install / "Update" / "big.dll"));
  EXPECT_EQ(readFile(install / "Update" / "a.dll"), "library a");
  EXPECT_EQ(install.installedVersions(), "2/-");  // not raised: the next check offers the update again
  EXPECT_EQ(records(), (std::vector<std::vector<std::optional<std::string>>>{{"9", "10.0.0.7", utf8ToGbk("无脚本")}}));
}

TEST_F(PassTest, NothingUnverifiedIsKeptOrRun) {
  const struct {
    const char* name;
    std::function<void()> spoil;
    Statuses expected;
  } cases[] = {
      {"tampered library", [&] { product.write("bin/a.dll", "library A"); }, {kFailed, kDone}},
      {"tampered script", [&] { product.write("scripts/8.sql", "create table evil (id int)"); },
       {kDone, kFailed}},
      {"unsigned release", [&] { std::filesystem::remove(product.local(kSignatureFile)); },
       {kFailed, kFailed}},
      {"manifest changed after signing",
       [&] { writeFile(product.local(kManifestFile), readFile(product.local(kManifestFile)) + "\n"); },
       {kFailed, kFailed}},
      {"another publisher's key",
       [&] {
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
    values.publisherKey = publisherKeyText();
    install.writeDatainit(values);
    testDb.exec("drop table if exists t8");
    testDb.exec("drop table if exists evil");
    product.sign();
    c.spoil();
    view = RecordingView();
    run({bin("bin/a.dll"), script("scripts/8.sql")});
    EXPECT_EQ(view.statuses, c.expected);
    EXPECT_EQ(std::filesystem::exists(install / "Update" / "a.dll"), c.expected[0] == kDone);
    EXPECT_EQ(std::filesystem::exists(install / "Update" / "scripts" / "8.sql"), c.expected[1] == kDone);
    EXPECT_EQ(testDb.tableExists("t8"), c.expected[1] == kDone);
    EXPECT_FALSE(testDb.tableExists("evil"));
    std::filesystem::remove(install / "Update" / "a.dll");
    std::filesystem::remove(install / "Update" / "scripts" / "8.sql");
  }
  product.write("bin/extra.dll", "not signed");
  view = RecordingView();
  run({bin("bin/extra.dll")});
  EXPECT_EQ(view.statuses, (Statuses{kFailed}));
  EXPECT_FALSE(std::filesystem::exists(install / "Update" / "extra.dll"));
}

TEST_F(PassTest, AFailingScriptFailsItsRowAndRecordsNoDatabaseVersion) {
  const std::string bad = "create table t9 (id int);\ninsert into nowhere values (1);";
  product.write("scripts/9.sql", bad);
  product.sign();
  PassOutcome outcome = run({script("scripts/8.sql"), script("scripts/9.sql"), bin("bin/a.dll")});
  EXPECT_TRUE(outcome.scriptFailed);
  EXPECT_TRUE(outcome.rowFailed);
  EXPECT_EQ(view.statuses, (Statuses{kDone, kFailed, kDone}));
  EXPECT_EQ(view.log, "#scripts/9.sql\r\n" + bad + "\r");
  EXPECT_TRUE(testDb.tableExists("t8"));
  EXPECT_TRUE(testDb.tableExists("t9"));
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(install.installedVersions(), "2/-");
}

TEST_F(PassTest, WithoutTheDatabaseScriptRowsFailAndOthersArrive) {
  product.sign();
  PassOutcome outcome = run({script("scripts/8.sql"), bin("bin/a.dll")}, ftpLogin(), false);
  EXPECT_TRUE(outcome.rowFailed);
  EXPECT_FALSE(outcome.scriptFailed);
  EXPECT_EQ(view.statuses, (Statuses{kFailed, kDone}));
  EXPECT_EQ(readFile(install / "Update" / "a.dll"), "library a");
  EXPECT_FALSE(testDb.tableExists("t8"));
  EXPECT_TRUE(records().empty());
}

TEST_F(PassTest, PathsThatLeaveTheStagingFolderFailUnfetched) {
  product.write("evil.dll", "evil");
  product.sign();
  run({other("../evil.dll"), bin("bin/../../evil.dll"), other("/tmp/evil.dll"), bin("bin/"), bin("bin"),
       other("data\\..\\..\\evil.dll"), other("C:\\evil.dll")});
  EXPECT_EQ(view.statuses, Statuses(7, kFailed));
  EXPECT_TRUE(view.sizes.empty());  // the server was not even asked
  EXPECT_FALSE(std::filesystem::exists(install.dir().parent_path() / "evil.dll"));
  EXPECT_FALSE(std::filesystem::exists(install / "evil.dll"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/evil.dll"));
}

TEST_F(PassTest, UntickedRowsAreLeftAndOnlyBinRowsRecordNoScript) {
  product.sign();
  view.unticked = {0};
  PassOutcome outcome = run({bin("bin/a.dll"), bin("bin/b.dll")});
  EXPECT_FALSE(outcome.rowFailed);
  EXPECT_EQ(view.statuses, (Statuses{kNotFetched, kDone}));
  EXPECT_EQ(view.passed, 2);
  EXPECT_FALSE(std::filesystem::exists(install / "Update" / "a.dll"));
  EXPECT_EQ(readFile(install / "Update" / "b.dll"), "library b");
  EXPECT_EQ(records(), (std::vector<std::vector<std::optional<std::string>>>{{"9", "10.0.0.7", utf8ToGbk("无脚本")}}));
  EXPECT_EQ(install.installedVersions(), "3/9");
}

TEST_F(PassTest, AnSqlFileOfAnotherTypeRunsUnderTheLastScriptVersion) {
  product.write("data/extra.SQL", "create table t_extra (id int)");
  product.write("bin/old.sql", "create table t_old (id int)");
  product.sign();
  run({bin("bin/old.sql"), script("scripts/8.sql"), other("data/extra.SQL")});
  EXPECT_EQ(view.statuses, (Statuses{kDone, kDone, kDone}));
  EXPECT_FALSE(testDb.tableExists("t_old"));  // before any script row the version is 0
  EXPECT_TRUE(testDb.tableExists("t_extra"));
  EXPECT_EQ(view.log, "#data/extra.SQL\r\ncreate table t_extra (id int)\r");
}

TEST_F(PassTest, AServerWithoutSizeStillDelivers) {
  product.sign();
  run({bin("bin/a.dll"), script("scripts/8.sql")}, ftpLogin("-nosize"));
  EXPECT_EQ(view.statuses, (Statuses{kDone, kDone}));
  EXPECT_EQ(view.sizes, (std::vector<std::int64_t>{-1, -1}));
}

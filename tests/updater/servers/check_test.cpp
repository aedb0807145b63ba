#include "update_check.h"

#include "server_env.h"

#include <gtest/gtest.h>

using namespace updater;

namespace {

// Records what the check reports.
struct RecordingView : CheckView {
  std::vector<std::string> statuses;
  std::optional<int> installed;
  std::optional<VersionPair> server;
  std::optional<bool> database;
  std::optional<std::string> installedDatabase;
  std::vector<std::string> items;

  void checkStatus(const std::string& text) override { statuses.push_back(text); }
  void installedVersion(int v) override { installed = v; }
  void serverVersions(const VersionPair& v) override { server = v; }
  void itemsBuilt(const ItemList& list) override {
    items.clear();
    for (const auto& i : list.items()) items.push_back(i.name);
  }
  void databaseConnected(bool c) override { database = c; }
  void installedDatabaseVersion(const std::string& v) override { installedDatabase = v; }
};

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    product.write("version.ini", "[lkdatacont]\r\nclient_version=9\r\ndatabase_version=20\r\n");
    product.write("log/9.ini", "[a]\r\nName=bin/nine.dll\r\ntype=BIN\r\n");
    product.mkdir("bin");
    std::filesystem::create_directories(install / "Update" / "nowlog");
  }

  bool runCheck(const Datainit& values, RecordingView& view) {
    install.writeDatainit(values);
    Settings settings(install.dir(), Installation::key());
    UpdateCheck check(settings, ftp, db, settings.ftp(true), true);
    return check.run(view);
  }

  Datainit values(const DatabaseSettings& database) const {
    Datainit v = install.datainitFor(product, database);
    v.clientVersion = 8;
    return v;
  }

  RemoteProduct product;
  Installation install;
  FtpClient ftp;
  Database db;
};

}  // namespace

TEST_F(CheckTest, NamesFromTheServerNeverLeaveTheStagingFolder) {
  product.mkdir("log/10.ini");                 // a folder that looks like a list file
  product.write("log/11\\..\\..\\evil.ini", "[a]\r\nName=bin/evil.dll\r\n");
  product.mkdir("..\\outside");
  product.mkdir("data\\..\\..");
  TestDatabase testDb;
  RecordingView view;
  ASSERT_TRUE(runCheck(values(testDb.settings()), view));
  EXPECT_EQ(view.items, std::vector<std::string>{"bin/nine.dll"});
  std::vector<std::string> staged;
  for (const auto& e : std::filesystem::recursive_directory_iterator(install / "Update"))
    staged.push_back(std::filesystem::relative(e.path(), install / "Update").string());
  std::sort(staged.begin(), staged.end());
  EXPECT_EQ(staged, (std::vector<std::string>{"log", "log/9.ini", "nowlog", "nowlog/9.ini"}));
  EXPECT_FALSE(std::filesystem::exists(install.dir().parent_path() / "outside"));
}

TEST_F(CheckTest, TheDatabaseBeingUnreachableIsNoFailure) {
  RecordingView view;
  ASSERT_TRUE(runCheck(values(unreachableDatabase()), view));
  EXPECT_EQ(view.database, false);
  EXPECT_EQ(view.installedDatabase, std::nullopt);
  EXPECT_EQ(view.server, (VersionPair{9, 20}));
  EXPECT_EQ(view.installed, 8);
  EXPECT_EQ(view.items, std::vector<std::string>{"bin/nine.dll"});
}

TEST_F(CheckTest, WithoutTheSettingsKeyTheLoginFails) {
  install.writeDatainit(values(unreachableDatabase()));
  Settings settings(install.dir(), std::nullopt);
  UpdateCheck check(settings, ftp, db, settings.ftp(true), true);
  RecordingView view;
  EXPECT_FALSE(check.run(view));
  EXPECT_TRUE(view.statuses.empty());
}

TEST_F(CheckTest, EveryMissingPieceOnTheServerFailsTheCheck) {
  const struct {
    const char* name;
    std::function<void(RemoteProduct&)> breakIt;
  } cases[] = {
      {"no version.ini", [](RemoteProduct& p) { std::filesystem::remove(p.local("version.ini")); }},
      {"no log folder", [](RemoteProduct& p) { std::filesystem::remove_all(p.local("log")); }},
      {"no product folder", [](RemoteProduct& p) { std::filesystem::remove_all(p.local()); }},
  };
  for (const auto& c : cases) {
    RemoteProduct broken;
    broken.write("version.ini", "[lkdatacont]\r\nclient_version=9\r\n");
    broken.write("log/9.ini", "[a]\r\nName=x\r\n");
    c.breakIt(broken);
    Datainit v = install.datainitFor(broken, unreachableDatabase());
    RecordingView view;
    EXPECT_FALSE(runCheck(v, view)) << c.name;
    EXPECT_EQ(view.database, std::nullopt) << c.name;  // the database steps never ran
  }
}

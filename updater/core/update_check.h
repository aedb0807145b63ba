// The update check: log in to the update server, read its version file, fetch
// the list files of the newer program versions, merge them into the item list,
// and read the installed database version. The window shows what the check
// reports through CheckView.
#pragma once

#include "database.h"
#include "ftp_client.h"
#include "item_list.h"
#include "settings.h"

#include <filesystem>
#include <string>
#include <vector>

namespace updater {

class CheckView {
 public:
  virtual ~CheckView() = default;
  virtual void checkStatus(const std::string& /*text*/) {}
  virtual void installedVersion(int /*version*/) {}
  virtual void productDirRead(const std::string& /*dir*/) {}
  virtual void serverVersions(const VersionPair& /*versions*/) {}
  virtual void remoteListing(const std::vector<RemoteEntry>& /*entries*/) {}
  virtual void listFilesFound(const std::vector<std::filesystem::path>& /*files*/) {}
  virtual void itemsBuilt(const ItemList& /*items*/) {}
  virtual void databaseConnected(bool /*connected*/) {}
  virtual void installedDatabaseVersion(const std::string& /*version*/) {}
};

// Local folders of the staging area, found whatever the case of their names.
std::filesystem::path stagingDir(const std::filesystem::path& programDir);
std::filesystem::path stagingSubdir(const std::filesystem::path& programDir, const char* name);

class UpdateCheck {
 public:
  // `login` and `scrambled` are what the window read at its creation.
  UpdateCheck(const Settings& settings, FtpClient& ftp, Database& db, FtpSettings login, bool scrambled);

  // The check proper; false when a step failed (the view has seen the steps before).
  bool run(CheckView& view);

  // Names of the folders in the product folder on the server.
  std::vector<std::string> listRemoteFolders();
  // Lists the server's current folder; a failed listing keeps the previous one.
  void listRemoteFiles(CheckView& view);
  // Fetches the list files of versions above `installedVersion` into nowlog and log.
  void fetchNewerListFiles(int installedVersion, CheckView& view);
  // Builds the item list from the list files in nowlog.
  ItemList buildItems(CheckView& view);
  // Connects to the product's database; true when connected.
  bool connectDatabase(CheckView& view);

  const std::string& productDir() const { return productDir_; }

 private:
  const Settings& settings_;
  FtpClient& ftp_;
  Database& db_;
  FtpSettings login_;
  bool scrambled_;
  std::string productDir_;
  std::vector<RemoteEntry> remote_;
};

}  // namespace updater

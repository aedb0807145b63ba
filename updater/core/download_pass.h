// The download pass: every ticked item is fetched into the staging folder and
// verified against the signed release manifest, the newer SQL scripts run
// against the product's database, and the new versions and the update are
// recorded. The window shows what the pass reports through PassView and hands
// over afterwards.
#pragma once

#include "database.h"
#include "ftp_client.h"
#include "item_list.h"
#include "manifest.h"
#include "settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace updater {

enum class RowStatus { NotFetched, Fetching, Done, Failed };

class PassView {
 public:
  virtual ~PassView() = default;
  virtual bool rowTicked(std::size_t row) = 0;
  virtual void rowStatus(std::size_t row, RowStatus status) = 0;
  // Size the server reported for the file about to be fetched (-1: no SIZE answer).
  virtual void expectedSize(std::int64_t size) = 0;
  // The script log (GBK text), after every change.
  virtual void scriptLog(const std::string& log) = 0;
  // A row is through without failure (or was not ticked).
  virtual void rowPassed() = 0;
};

// What the window held when the download was asked for.
struct PassInputs {
  std::vector<Item> rows;
  std::string installedDatabase;  // Label12: the installed database version, "--" when never read
  std::string serverDatabase;     // Label14: the server's database version
  bool databaseConnected = false;  // CheckBox1
  std::string hostIp;
  std::string productDir;
};

struct PassOutcome {
  bool rowFailed = false;     // a ticked row failed
  bool scriptFailed = false;  // a script could not be loaded or run
};

class DownloadPass {
 public:
  DownloadPass(const Settings& settings, FtpClient& ftp, Database& db);
  PassOutcome run(const PassInputs& inputs, PassView& view);

 private:
  struct Row;
  void fetchRow(const Row& row, const PassInputs& inputs, PassView& view);
  void fetchVerified(const Row& row);
  void runScript(const Row& row, PassView& view);
  void loadManifest(const std::string& productDir);

  const Settings& settings_;
  FtpClient& ftp_;
  Database& db_;
  std::optional<Manifest> manifest_;
  int scriptVersion_ = 0;
  std::string log_;
  bool scriptFailed_ = false;
};

}  // namespace updater

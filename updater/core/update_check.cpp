#include "update_check.h"

#include "local_paths.h"
#include "texts.h"
#include "version_number.h"

#include <system_error>

namespace updater {

std::filesystem::path stagingDir(const std::filesystem::path& programDir) { return resolveChild(programDir, "Update"); }

std::filesystem::path stagingSubdir(const std::filesystem::path& programDir, const char* name) {
  return resolveChild(stagingDir(programDir), name);
}

UpdateCheck::UpdateCheck(const Settings& settings, FtpClient& ftp, Database& db, FtpSettings login, bool scrambled)
    : settings_(settings), ftp_(ftp), db_(db), login_(std::move(login)), scrambled_(scrambled) {}

bool UpdateCheck::run(CheckView& view) {
  const std::filesystem::path& appDir = settings_.programDir();
  try {
    ftp_.connect(login_);
    view.checkStatus(text::kConnected);

    VersionPair installed = settings_.versions();
    view.installedVersion(installed.client);
    productDir_ = settings_.productDir();
    view.productDirRead(productDir_);

    for (const std::string& name : listRemoteFolders()) {
      std::string upper = name;
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      if (upper != "BIN") ensureFolder(resolveChild(stagingDir(appDir), name));
    }

    std::error_code ec;
    std::filesystem::remove(resolveChild(appDir, "version.ini"), ec);
    ftp_.fetch(productDir_ + "version.ini", appDir / "version.ini", false);
    view.serverVersions(readVersionFile(resolveChild(appDir, "version.ini")));

    fetchNewerListFiles(installed.client, view);
    buildItems(view);

    if (connectDatabase(view)) {
      db_.execute(kVersionLogTable);
      std::string version = db_.scalar("select max(version_id) from version_log ").value_or("");
      view.installedDatabaseVersion(version.empty() ? "1" : version);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::string> UpdateCheck::listRemoteFolders() {
  ftp_.changeDir(productDir_);
  std::vector<std::string> folders;
  for (const RemoteEntry& e : ftp_.list())
    if (e.kind == EntryKind::Directory && isPlainName(e.name)) folders.push_back(e.name);
  return folders;
}

void UpdateCheck::listRemoteFiles(CheckView& view) {
  try {
    remote_ = ftp_.list();
  } catch (const FtpError&) {
    // Not reported: the previous listing stays.
  }
  view.remoteListing(remote_);
}

void UpdateCheck::fetchNewerListFiles(int installedVersion, CheckView& view) {
  const std::filesystem::path& appDir = settings_.programDir();
  std::filesystem::path nowlog = stagingSubdir(appDir, "nowlog");
  std::error_code ec;
  for (std::filesystem::directory_iterator it(nowlog, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (!it->path().filename().string().starts_with('.') && !it->is_directory(ignored))
      std::filesystem::remove(it->path(), ignored);
  }
  if (ftp_.connected()) {
    ftp_.changeDir(productDir_ + "log/");
    listRemoteFiles(view);
  }
  std::filesystem::path log = stagingSubdir(appDir, "log");
  for (const RemoteEntry& e : remote_) {
    if (e.kind != EntryKind::File || !isPlainName(e.name)) continue;
    if (installedVersion >= listFileVersion(e.name)) continue;
    std::string remote = productDir_ + "log/" + e.name;
    ftp_.fetch(remote, resolveChild(nowlog, e.name), true);
    ftp_.fetch(remote, resolveChild(log, e.name), true);
  }
}

ItemList UpdateCheck::buildItems(CheckView& view) {
  view.checkStatus(text::kChecking);
  view.checkStatus(text::kAnalysing);
  std::filesystem::path nowlog = stagingSubdir(settings_.programDir(), "nowlog");
  view.listFilesFound(listFiles(nowlog));
  ItemList items = buildItemList(nowlog);
  view.itemsBuilt(items);
  return items;
}

bool UpdateCheck::connectDatabase(CheckView& view) {
  bool ok = true;
  try {
    db_.connect(settings_.database(scrambled_));
  } catch (const DatabaseError&) {
    ok = false;
  }
  view.databaseConnected(ok);
  return ok;
}

}  // namespace updater

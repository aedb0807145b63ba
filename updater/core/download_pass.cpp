#include "download_pass.h"

#include "ini_file.h"
#include "local_paths.h"
#include "text_codec.h"
#include "texts.h"
#include "update_check.h"
#include "version_number.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace updater {
namespace {

constexpr std::size_t kManifestLimit = 64u << 20;
constexpr std::size_t kSignatureLimit = 4096;

class RowFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

bool endsWithSql(const std::string& path) {
  return path.size() >= 3 && equalsIgnoreCase(std::string_view(path).substr(path.size() - 3), "SQL");
}

int installedDatabaseVersion(const std::string& label) {
  auto v = parseInteger(label);
  if (!v) throw RowFailed("the installed database version is unknown");
  return *v;
}

}  // namespace

// Where one row comes from and goes to.
struct DownloadPass::Row {
  std::string name;  // as listed (GBK)
  std::string path;  // the name less "bin/" for BIN items (GBK)
  bool scripts = false;
  std::string remote;        // on the server (UTF-8)
  std::string manifestPath;  // relative to the product folder (UTF-8)
  std::filesystem::path target;

  Row(const Item& item, const std::filesystem::path& staging, const std::string& productDir) : name(item.name) {
    std::string type = item.type;
    for (char& c : type) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    bool bin = type == "BIN";
    scripts = type == "SCRIPTS";
    path = bin ? (name.size() > 4 ? name.substr(4) : std::string()) : name;
    auto parts = relativeComponents(gbkToUtf8(path));
    if (!parts) throw RowFailed("the item's path leaves the staging folder");
    manifestPath = (bin ? "bin/" : "") + joined(*parts);
    remote = productDir + manifestPath;
    target = resolvePath(staging, *parts);
  }
};

DownloadPass::DownloadPass(const Settings& settings, FtpClient& ftp, Database& db)
    : settings_(settings), ftp_(ftp), db_(db) {}

PassOutcome DownloadPass::run(const PassInputs& inputs, PassView& view) {
  const std::filesystem::path& appDir = settings_.programDir();
  scriptVersion_ = 0;
  log_.clear();
  scriptFailed_ = false;
  loadManifest(inputs.productDir);

  PassOutcome outcome;
  VersionPair versions{0, 0};
  bool completed = false;
  bool scriptsMissed = false;  // a script row failed: the database is not at the server's version
  for (std::size_t i = 0; i < inputs.rows.size(); ++i) {
    if (!view.rowTicked(i)) {
      view.rowPassed();
      continue;
    }
    view.rowStatus(i, RowStatus::Fetching);
    try {
      Row row(inputs.rows[i], stagingDir(appDir), inputs.productDir);
      fetchRow(row, inputs, view);
      view.rowStatus(i, RowStatus::Done);
      versions = readVersionFile(resolveChild(appDir, "Version.ini"));
      completed = true;
      view.rowPassed();
    } catch (const std::exception&) {
      view.rowStatus(i, RowStatus::Failed);
      outcome.rowFailed = true;
      if (equalsIgnoreCase(inputs.rows[i].type, "SCRIPTS")) scriptsMissed = true;
    }
  }
  outcome.scriptFailed = scriptFailed_;

  // A pass with a failed row leaves the versions as they were, so that the next
  // check offers the update again.
  if (!outcome.rowFailed && completed) {
    try {
      settings_.writeVersions(versions);
    } catch (const std::exception&) {
      // The hand-over records the versions once more.
    }
  }
  // Likewise the database is only recorded at the server's version when every
  // script due has run.
  if (!scriptFailed_ && !scriptsMissed) {
    try {
      db_.insertVersionLog({inputs.serverDatabase, inputs.hostIp, log_.empty() ? utf8ToGbk(text::kNoScript) : log_});
    } catch (const DatabaseError&) {
      // Not reported: an unreachable database was shown at the check.
    }
  }
  return outcome;
}

void DownloadPass::fetchRow(const Row& row, const PassInputs& inputs, PassView& view) {
  std::error_code ec;
  std::filesystem::remove(row.target, ec);
  view.expectedSize(ftp_.size(row.remote));
  bool fetch = true;
  if (row.scripts) {
    scriptVersion_ = scriptVersion(row.name);
    fetch = installedDatabaseVersion(inputs.installedDatabase) < scriptVersion_;
  }
  if (fetch) fetchVerified(row);
  if (inputs.databaseConnected && installedDatabaseVersion(inputs.installedDatabase) < scriptVersion_ &&
      endsWithSql(row.path))
    runScript(row, view);
}

void DownloadPass::fetchVerified(const Row& row) {
  if (!manifest_) throw RowFailed("the release carries no valid signature of its publisher");
  const ManifestEntry* expected = manifest_->find(row.manifestPath);
  if (expected == nullptr) throw RowFailed("the file is not part of the signed release");
  ftp_.fetch(row.remote, row.target, true, expected->size);
  auto actual = describeFile(row.target);
  if (!actual || *actual != *expected) {
    std::error_code ec;
    std::filesystem::remove(row.target, ec);
    throw RowFailed("the file differs from the signed release");
  }
}

void DownloadPass::runScript(const Row& row, PassView& view) {
  log_.clear();
  view.scriptLog(log_);
  try {
    std::ifstream in(row.target, std::ios::binary);
    if (!in) throw RowFailed("the script cannot be read");
    std::string sql((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    log_ = "#" + row.path + "\r\n" + sql + "\r";
    view.scriptLog(log_);
    db_.execute(sql);
  } catch (const std::exception&) {
    scriptFailed_ = true;
    throw;
  }
}

void DownloadPass::loadManifest(const std::string& productDir) {
  manifest_.reset();
  auto key = parsePublicKey(settings_.publisherKey());
  if (!key) return;
  try {
    std::string text = ftp_.fetchText(productDir + kManifestFile, kManifestLimit);
    std::string signature = ftp_.fetchText(productDir + kSignatureFile, kSignatureLimit);
    if (signatureValid(text, signature, *key)) manifest_ = Manifest::parse(text);
  } catch (const FtpError&) {
    // Every row that needs a file then fails.
  }
}

}  // namespace updater

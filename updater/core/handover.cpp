#include "handover.h"

#include "local_paths.h"
#include "settings.h"
#include "text_codec.h"
#include "update_check.h"

#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

namespace updater {
namespace {

// Blanks are spaces and control characters, as the installation's tools trim them.
std::string trimBlanks(const std::string& s) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  auto first = std::find_if_not(s.begin(), s.end(), blank);
  auto last = std::find_if_not(s.rbegin(), s.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}

std::string withoutTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool writeAll(int fd, const char* data, ssize_t n) {
  while (n > 0) {
    ssize_t written = ::write(fd, data, static_cast<size_t>(n));
    if (written < 0) return false;
    data += written;
    n -= written;
  }
  return true;
}

// Copies one regular file over `target` in place; a link in either place is refused.
void copyFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // A file that exists keeps its permissions (a fetched file carries none worth having);
  // a new one takes the staged file's.
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
  if (!out.valid()) return;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n <= 0 || !writeAll(out.get(), buffer.data(), n)) break;
  }
}

bool isRealFolder(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::directory;
}

}  // namespace

void copyFolder(std::string source, std::string target) {
  source = trimBlanks(source);
  target = trimBlanks(target);
  if (source.empty() || target.empty()) return;
  source = withoutTrailingSlashes(source);
  target = withoutTrailingSlashes(target);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(target, ec))) std::filesystem::create_directory(target, ec);
  // Links, in either place, are not followed to a folder elsewhere.
  if (!isRealFolder(target) || !isRealFolder(source)) return;
  source += '/';
  target += '/';
  std::vector<std::string> folders;
  for (std::filesystem::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code typeError;
    auto type = it->symlink_status(typeError).type();
    if (type == std::filesystem::file_type::regular) copyFile(source + name, target + name);
    else if (type == std::filesystem::file_type::directory) folders.push_back(name);
  }
  for (const auto& name : folders) copyFolder(source + name, target + name);
}

bool clearFolder(const std::filesystem::path& folder, bool removeFolders) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    if (it->symlink_status(entryError).type() == std::filesystem::file_type::directory)
      clearFolder(it->path(), removeFolders);
    else
      std::filesystem::remove(it->path(), entryError);
  }
  if (removeFolders) std::filesystem::remove(folder, ec);
  return true;
}

void startDetached(const std::filesystem::path& program, const std::filesystem::path& workDir) {
  QProcess::startDetached(QString::fromStdString(program.string()), {}, QString::fromStdString(workDir.string()));
}

bool installStagedFiles(const std::filesystem::path& installDir, const ProgramStarter& start) {
  try {
    std::string dir = installDir.string();
    if (!dir.ends_with('/')) dir += '/';
    copyFolder(stagingDir(installDir).string() + "/", dir);
    std::string program = gbkToUtf8(Settings(installDir, std::nullopt).mainProgram());
    std::replace(program.begin(), program.end(), '\\', '/');
    // Joined as text: Sys_name always names something inside the program folder.
    if (!program.empty()) start(dir + program, installDir);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void finishInstall(const std::filesystem::path& installDir, bool recordVersions) {
  if (recordVersions) {
    try {
      Settings(installDir, std::nullopt).writeVersions(readVersionFile(resolveChild(installDir, "Version.ini")));
    } catch (const std::exception&) {
      // The program ends all the same; the next check offers the update again.
    }
  }
  clearFolder(stagingDir(installDir), false);
}

}  // namespace updater

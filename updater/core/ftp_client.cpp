#include "ftp_client.h"

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

namespace updater {
namespace {

constexpr std::int64_t kReportIntervalMs = 20;

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

CalendarDate today() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "name" or "name:port"; nothing that could change what the URL means.
std::string baseUrlFor(const std::string& host) {
  if (host.empty() || host.find_first_of("/@?#\\ \t\r\n[]") != std::string::npos)
    throw FtpError("the update server name is not a host name");
  std::string name = host;
  std::string port = "21";
  if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (name.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5)
      throw FtpError("the update server's port is not a number");
  }
  return "ftp://" + name + ":" + port;
}

}  // namespace

struct FtpClient::Handle {
  CURL* curl = curl_easy_init();
  std::array<char, CURL_ERROR_SIZE> error{};
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);  // sends QUIT on an open connection
  }
};

struct FtpClient::Sink {
  std::FILE* file = nullptr;
  std::string* memory = nullptr;
  std::int64_t limit = -1;
  std::int64_t written = 0;
};

struct CurlCallbacks {
  static std::size_t write(char* data, std::size_t size, std::size_t count, void* userdata) {
    std::size_t n = size * count;
    auto* sink = static_cast<FtpClient::Sink*>(userdata);
    if (sink == nullptr) return n;  // SIZE and CWD hand header-like lines here
    if (sink->limit >= 0 && sink->written + static_cast<std::int64_t>(n) > sink->limit) return 0;
    if (sink->file != nullptr && std::fwrite(data, 1, n, sink->file) != n) return 0;
    if (sink->memory != nullptr) sink->memory->append(data, n);
    sink->written += static_cast<std::int64_t>(n);
    return n;
  }
  static int progress(void* self, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    return static_cast<FtpClient*>(self)->onProgress(now) ? 0 : 1;
  }
};

FtpClient::FtpClient() { initCurlOnce(); }

FtpClient::~FtpClient() = default;

void FtpClient::connect(const FtpSettings& settings) {
  quit();
  baseUrl_ = baseUrlFor(settings.host);
  handle_ = std::make_unique<Handle>();
  CURL* h = handle_->curl;
  if (h == nullptr) throw FtpError("cannot start the FTP client");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, handle_->error.data());
  curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  if (settings.passive) {
    curl_easy_setopt(h, CURLOPT_FTPPORT, nullptr);
  } else {
    curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPRT, 0L);
  }
  if (settings.tls) curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!settings.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.c_str());
  if (!settings.user.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, settings.password.c_str());
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlCallbacks::write);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  try {
    perform(baseUrl_ + "/", nullptr, false);
  } catch (...) {
    handle_.reset();
    throw;
  }
  connected_ = true;
  currentDir_.clear();
}

void FtpClient::quit() {
  if (handle_) {
    auto closeConnection = [this] { handle_.reset(); };
    if (runner_) runner_(closeConnection);
    else closeConnection();
  }
  connected_ = false;
  currentDir_.clear();
}

std::string FtpClient::absolute(std::string_view path) const {
  if (path.starts_with('/')) return std::string(path);
  return currentDir_ + std::string(path);
}

std::string FtpClient::urlFor(std::string_view path, bool folder) const {
  std::string full = absolute(path);
  if (folder && !full.empty() && !full.ends_with('/')) full += '/';
  std::string url = baseUrl_ + "/";
  std::string_view rest = full;
  if (rest.starts_with('/')) {
    url += "%2F";  // absolute on the server, not relative to the login folder
    rest.remove_prefix(1);
  }
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    char* escaped = curl_easy_escape(nullptr, segment.data(), static_cast<int>(segment.size()));
    if (escaped == nullptr) throw FtpError("cannot encode a remote path");
    url += escaped;
    curl_free(escaped);
    if (slash == std::string_view::npos) break;
    url += '/';
    rest.remove_prefix(slash + 1);
  }
  return url;
}

bool FtpClient::onProgress(std::int64_t now) {
  if (abortRequested_ || shutDown_) return false;
  if (reporting_) report(now, false);
  return true;
}

void FtpClient::report(std::int64_t count, bool force) {
  if (count == lastReported_ || !events_.work) return;
  std::int64_t t = nowMs();
  if (!force && t - lastReportTime_ < kReportIntervalMs) return;
  lastReported_ = count;
  lastReportTime_ = t;
  events_.work(count);
}

int FtpClient::performRaw(const std::string& url, Sink* sink, bool transfer) {
  if (shutDown_) return CURLE_ABORTED_BY_CALLBACK;
  if (!handle_) throw FtpError("not connected to the update server");
  CURL* h = handle_->curl;
  handle_->error[0] = '\0';
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, sink == nullptr ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
  abortRequested_ = false;
  CURLcode rc = CURLE_OK;
  auto run = [&] {
    reporting_ = transfer;
    lastReported_ = -1;
    lastReportTime_ = 0;
    if (transfer && events_.begin) events_.begin(0);
    rc = curl_easy_perform(h);
    if (transfer) {
      report(sink->written, true);
      if (events_.end) events_.end();
    }
    reporting_ = false;
  };
  if (runner_) runner_(run);
  else run();
  return rc;
}

void FtpClient::perform(const std::string& url, Sink* sink, bool transfer) {
  int rc = performRaw(url, sink, transfer);
  if (rc == CURLE_OK) return;
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw FtpError("transfer aborted");
  std::string detail = handle_ ? handle_->error.data() : "";
  throw FtpError(detail.empty() ? curl_easy_strerror(static_cast<CURLcode>(rc)) : detail);
}

void FtpClient::changeDir(std::string_view path) {
  std::string folder = absolute(path);
  if (!folder.ends_with('/')) folder += '/';
  perform(urlFor(folder, true), nullptr, false);
  currentDir_ = folder;
}

std::vector<RemoteEntry> FtpClient::list() {
  std::string text;
  Sink sink;
  sink.memory = &text;
  perform(urlFor(currentDir_, true), &sink, true);
  return parseListing(text, today());
}

void FtpClient::fetch(std::string_view remote, const std::filesystem::path& local, bool overwrite, std::int64_t limit) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(local, ec))) {
    if (!overwrite) throw FtpError("the local file exists already: " + local.string());
    // Removing replaces the entry itself; a link is never written through.
    if (!std::filesystem::remove(local, ec)) throw FtpError("cannot replace " + local.string());
  }
  std::string url = urlFor(remote, false);
  std::FILE* file = std::fopen(local.c_str(), "wbx");
  if (file == nullptr) throw FtpError("cannot create " + local.string());
  std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
  Sink sink;
  sink.file = file;
  sink.limit = limit;
  try {
    perform(url, &sink, true);
  } catch (...) {
    std::fclose(file);
    std::filesystem::remove(local, ec);
    throw;
  }
  if (std::fclose(file) != 0) {
    std::filesystem::remove(local, ec);
    throw FtpError("cannot write " + local.string());
  }
}

std::string FtpClient::fetchText(std::string_view remote, std::size_t limit) {
  std::string text;
  Sink sink;
  sink.memory = &text;
  sink.limit = static_cast<std::int64_t>(limit);
  perform(urlFor(remote, false), &sink, true);
  return text;
}

std::int64_t FtpClient::size(std::string_view remote) {
  int rc = performRaw(urlFor(remote, false), nullptr, false);
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw FtpError("transfer aborted");
  if (rc != CURLE_OK) return -1;
  curl_off_t length = -1;
  curl_easy_getinfo(handle_->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length;
}

}  // namespace updater

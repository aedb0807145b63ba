// FTP client on libcurl: one control connection, kept between operations and
// opened again by itself after a drop. Transfers are binary (TYPE I); data
// connections are active (PORT) unless the settings ask for passive mode, and
// explicit TLS (AUTH TLS, the server's certificate checked) when they ask for it;
// TLS wants passive mode, as servers such as vsftpd never complete a TLS data
// connection they open themselves.
//
// Remote paths are UTF-8; a path with a leading "/" is absolute, any other is
// taken relative to the current folder. Every failure throws FtpError. The login
// is never part of an error text.
#pragma once

#include "ftp_listing.h"
#include "keep_alive.h"
#include "settings.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

class FtpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Called on the thread that runs the transfer.
struct TransferEvents {
  std::function<void(std::int64_t max)> begin;  // max: size the transfer announces, 0 when none
  std::function<void(std::int64_t count)> work;  // bytes moved so far
  std::function<void()> end;
};

class FtpClient {
 public:
  FtpClient();
  ~FtpClient();
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  // Runs every blocking call; in place when unset.
  void setRunner(BlockingRunner runner) { runner_ = std::move(runner); }
  void setEvents(TransferEvents events) { events_ = std::move(events); }

  // Connects and logs in; any earlier connection is closed first.
  void connect(const FtpSettings& settings);
  bool connected() const { return connected_; }

  void changeDir(std::string_view path);
  const std::string& currentDir() const { return currentDir_; }
  // LIST of the current folder.
  std::vector<RemoteEntry> list();
  // RETR into a local file. An existing file is replaced when `overwrite` is set and
  // fails the fetch otherwise. More than `limit` bytes (when limit >= 0) fail it too.
  // A failed fetch leaves no local file.
  void fetch(std::string_view remote, const std::filesystem::path& local, bool overwrite, std::int64_t limit = -1);
  // RETR into memory, failing beyond `limit` bytes.
  std::string fetchText(std::string_view remote, std::size_t limit);
  // SIZE: the size the server reports with 213, else -1.
  std::int64_t size(std::string_view remote);

  // Safe from any thread: the running transfer fails.
  void abort() { abortRequested_ = true; }
  // Safe from any thread: the running and every later operation fail.
  void shutDown() { shutDown_ = true; }
  // QUIT and close the connection.
  void quit();

 private:
  struct Handle;
  struct Sink;

  // A null sink asks for no data (NOBODY): login, CWD, SIZE.
  void perform(const std::string& url, Sink* sink, bool transfer);
  std::string urlFor(std::string_view path, bool folder) const;
  std::string absolute(std::string_view path) const;
  int performRaw(const std::string& url, Sink* sink, bool transfer);
  bool onProgress(std::int64_t now);
  void report(std::int64_t count, bool force);
  friend struct CurlCallbacks;

  std::unique_ptr<Handle> handle_;
  BlockingRunner runner_;
  TransferEvents events_;
  std::string baseUrl_;
  std::string currentDir_;
  bool connected_ = false;
  std::atomic<bool> abortRequested_{false};
  std::atomic<bool> shutDown_{false};
  // Progress reporting of the running transfer (helper thread only).
  bool reporting_ = false;
  std::int64_t lastReported_ = -1;
  std::int64_t lastReportTime_ = 0;
};

}  // namespace updater

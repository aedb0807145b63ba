// FTP client on libcurl: one control connection for the whole check or pass,
// kept between operations and opened again by itself after a drop. Transfers
// are binary (TYPE I); data connections are active (PORT) unless the settings
// ask for passive mode, and explicit TLS (AUTH TLS, the server's certificate
// checked) when they ask for it; TLS wants passive mode, as servers such as
// vsftpd never complete a TLS data connection they open themselves.
//
// A pharmacy's line is slow and every command costs a round trip, so each
// operation sends only what it needs, with absolute paths and no folder changes
// of its own: a fetch is one data-connection command (PORT or PASV) and RETR; a
// size is one SIZE; a listing one data-connection command and LIST.
//
// A line that drops (the control or a data connection lost, no connection made,
// the server answering 421, "too many users") fails the operation only after a
// few retries with growing, jittered waits, each noted in the update log; a
// refusal (550, a login refused, a check that refuses the bytes) is not retried.
// A checked fetch the line cut keeps what arrived, and the next fetch of that
// file continues it with REST where the server announces REST STREAM.
//
// Remote paths are UTF-8 here; on the line they are in the server's encoding:
// UTF-8 when its FEAT announces UTF8 (switched on with OPTS UTF8 ON), otherwise
// GBK, the list files' encoding (RFC 2640). A path with a leading "/" is absolute, any other is
// taken relative to the current folder (set by changeDir). Every failure throws
// FtpError, with the server's last reply where there is one. Every answer is
// read up to a limit. The login is never part of an error text.
#pragma once

#include "blocking_runner.h"
#include "ftp_listing.h"
#include "manifest.h"
#include "settings.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

class UpdateLog;

class FtpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An operation that failed on the line and is about to be tried again.
struct Retry {
    int attempt = 0;          // 1 for the first retry
    int attempts = 0;         // the retries there are at most
    std::int64_t waitMs = 0;  // the wait before it
    std::string reason;       // what failed
};

// Called on the thread that runs the transfer (`retrying` on the caller's, before its wait).
struct TransferEvents {
    std::function<void(std::int64_t max)> begin;   // max: size the transfer announces, 0 when none
    std::function<void(std::int64_t count)> work;  // bytes moved so far, those of a continued file included
    std::function<void()> end;
    std::function<void(const Retry& retry)> retrying;
};

// How often and after what waits an operation the line failed is tried again:
// `retries` times, the first after about `firstWaitMs`, each later one after about
// twice the wait before it (each wait drawn from 3/4 to 5/4 of that).
struct RetryPolicy {
    int retries = 4;
    std::int64_t firstWaitMs = 500;
};

// The largest listing the client reads; a longer one fails the listing.
inline constexpr std::size_t kListingLimit = 16u << 20;

class FtpClient {
public:
    // Looks at the size and SHA-256 of a fetched file, taken as its bytes arrived,
    // before the file takes its place; throws to refuse it.
    using Check = std::function<void(const ManifestEntry& arrived)>;

    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Runs every blocking call; in place when unset.
    void setRunner(BlockingRunner runner) { runner_ = std::move(runner); }
    void setEvents(TransferEvents events) { events_ = std::move(events); }
    void setRetryPolicy(RetryPolicy policy) { retryPolicy_ = policy; }
    // Where the retries are noted; none when unset.
    void setLog(UpdateLog* log) { log_ = log; }

    // Connects and logs in; any earlier connection is closed first.
    void connect(const FtpSettings& settings);
    bool connected() const { return connected_; }

    // CWD; the folder becomes the base of relative paths.
    void changeDir(std::string_view path);
    const std::string& currentDir() const { return currentDir_; }
    // LIST of the current folder (at most kListingLimit bytes).
    std::vector<RemoteEntry> list();
    // RETR of at most `limit` bytes into `local`. The file arrives under a name of
    // its own beside `local` (`local` + ".part"), is shown to `check` (or, without
    // one, flushed to the disk), and only then renamed into its place. An existing `local` is replaced
    // when `overwrite` is set and fails the fetch otherwise; a link at `local` is
    // replaced, never written through. A failed fetch leaves `local` as it was and
    // nothing beside it, except that a checked fetch the line cut keeps what arrived
    // in the ".part" file. A checked fetch continues such a file (REST at its size,
    // where the server announces REST STREAM; one of `limit` bytes is only checked),
    // and one that then fails its check is fetched whole once more; an unchecked
    // fetch always starts from the first byte.
    void fetch(std::string_view remote, const std::filesystem::path& local, bool overwrite,
               std::int64_t limit, const Check& check = {});
    // RETR into memory, failing beyond `limit` bytes.
    std::string fetchText(std::string_view remote, std::size_t limit);
    // SIZE: the size the server reports with 213, else -1.
    std::int64_t size(std::string_view remote);

    // Safe from any thread: the running transfer (or the wait before its retry) fails.
    void abort();
    // Safe from any thread: the running and every later operation fail.
    void shutDown();
    // QUIT and close the connection.
    void quit();

private:
    struct Handle;
    struct Sink;
    struct Request;
    struct Part;

    void perform(const Request& request);
    int performRaw(const Request& request);
    bool lineFailed(int rc) const;
    template <typename Operation>
    auto retrying(std::string_view what, const Operation& operation);
    void waitBeforeRetry(std::string_view what, int attempt, const std::string& reason);
    std::string failureText(const Request& request, int rc) const;
    void openPart(Part& part, std::int64_t limit, bool continuing);
    void receive(const std::string& url, Part& part, std::int64_t limit);
    void closePart(Part& part, const Check& check);
    void blocking(const std::function<void()>& work);
    std::string urlFor(std::string_view path, bool folder) const;
    std::string absolute(std::string_view path) const;
    std::string onLine(std::string_view path) const;
    void greet(bool fresh);
    void learnFeatures();
    bool onProgress(std::int64_t now);
    void report(std::int64_t count, bool force);
    friend struct CurlCallbacks;

    std::unique_ptr<Handle> handle_;
    BlockingRunner runner_;
    TransferEvents events_;
    RetryPolicy retryPolicy_;
    UpdateLog* log_ = nullptr;
    std::string baseUrl_;
    std::string currentDir_;
    bool connected_ = false;
    // The server is known to be in binary mode (SIZE is refused in ASCII mode by some).
    bool binary_ = false;
    // The server speaks UTF-8 (FEAT announces UTF8), else GBK.
    bool utf8_ = true;
    // The server continues a download at an offset (FEAT announces REST STREAM).
    bool restStream_ = false;
    std::atomic<bool> abortRequested_{false};
    std::atomic<bool> shutDown_{false};
    // Wakes the wait before a retry on abort() and shutDown().
    std::mutex waitMutex_;
    std::condition_variable waitDone_;
    // Progress reporting of the running transfer (helper thread only).
    bool reporting_ = false;
    std::int64_t reportBase_ = 0;  // bytes a continued file held before the transfer
    std::int64_t lastReported_ = -1;
    std::int64_t lastReportTime_ = 0;
};

}  // namespace updater

#include "ftp_client.h"

#include "files.h"
#include "local_time.h"
#include "text_codec.h"
#include "update_log.h"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>

namespace updater {
namespace {

constexpr std::int64_t kReportIntervalMs = 20;
// How long a transfer waits for its sockets before libcurl looks at its timers again.
constexpr int kPollMs = 1000;
// How long it waits when libcurl has no socket to wait on a second time in a row.
constexpr int kIdlePollMs = 10;
// The server's replies kept for error texts and SIZE answers.
constexpr std::size_t kRepliesKept = 64;
constexpr std::size_t kReplyLimit = 1024;

// A failure of the line rather than a refusal: worth another attempt.
class LineFailure : public FtpError {
public:
    using FtpError::FtpError;
};

// libcurl's codes for a connection that could not be made or was lost.
bool lineCode(int rc)
{
    switch (rc) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_GOT_NOTHING:
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_FTP_ACCEPT_TIMEOUT:
        case CURLE_FTP_CANT_GET_HOST:
            return true;
        default:
            return false;
    }
}

// The server's answers that say the line, not the request, failed: 421 (service
// not available, "too many users"), 425 (no data connection), 426 (it was lost).
bool lineReply(std::string_view reply)
{
    return reply.starts_with("421") || reply.starts_with("425") || reply.starts_with("426");
}

std::string secondsText(std::int64_t ms)
{
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
}

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

CalendarDate today()
{
    std::tm local = localTime(std::time(nullptr));
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "name" or "name:port"; nothing that could change what the URL means.
std::string baseUrlFor(const std::string& host)
{
    if (host.empty() || host.find_first_of("/@?#\\ \t\r\n[]") != std::string::npos)
        throw FtpError("the update server name is not a host name");
    std::string name = host;
    std::string port = "21";
    if (size_t colon = host.rfind(':'); colon != std::string::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (name.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
            port.size() > 5)
            throw FtpError("the update server's port is not a number");
    }
    return "ftp://" + name + ":" + port;
}

// A path sent inside a command of our own: a control character would end the
// command and start another.
const std::string& commandArgument(const std::string& path)
{
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw FtpError("a remote path holds a control character");
    return path;
}

// True when libcurl has a socket to wait on for the running transfer.
bool hasSocket(CURLM* multi)
{
    fd_set read{}, write{}, error{};
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&error);
    int maxFd = -1;
    return curl_multi_fdset(multi, &read, &write, &error, &maxFd) == CURLM_OK && maxFd >= 0;
}

CURLcode resultOf(CURLM* multi, CURL* easy)
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
    return CURLE_RECV_ERROR;
}

// What curl_easy_perform does, without its idle second: libcurl sets up a passive
// data connection before it opens its socket, and when the server's EPSV or PASV
// answer is read in the same step as the command was sent, easy_perform waits its
// whole poll interval on no socket at all before it connects. Here a step that
// leaves nothing to wait on is followed by the next one at once.
CURLcode runTransfer(CURLM* multi, CURL* easy)
{
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLMcode status = CURLM_OK;
    int running = 1;
    int idleSteps = 0;
    while (status == CURLM_OK) {
        status = curl_multi_perform(multi, &running);
        if (status != CURLM_OK || running == 0) break;
        idleSteps = hasSocket(multi) ? 0 : idleSteps + 1;
        int wait = idleSteps == 0 ? kPollMs : idleSteps == 1 ? 0 : kIdlePollMs;
        status = curl_multi_poll(multi, nullptr, 0, wait, nullptr);
    }
    CURLcode rc = status == CURLM_OK ? resultOf(multi, easy) : CURLE_OUT_OF_MEMORY;
    curl_multi_remove_handle(multi, easy);
    return rc;
}

struct SList {
    curl_slist* list = nullptr;
    explicit SList(const std::vector<std::string>& lines)
    {
        for (const auto& l : lines) {
            curl_slist* longer = curl_slist_append(list, l.c_str());
            if (longer == nullptr) throw FtpError("out of memory");
            list = longer;
        }
    }
    ~SList() { curl_slist_free_all(list); }
    SList(const SList&) = delete;
    SList& operator=(const SList&) = delete;
};

}  // namespace

struct FtpClient::Handle {
    CURL* curl = curl_easy_init();
    CURLM* multi = curl_multi_init();  // holds the control connection between operations
    std::array<char, CURL_ERROR_SIZE> error{};
    std::deque<std::string> replies;  // the server's latest reply lines
    ~Handle()
    {
        if (multi != nullptr) curl_multi_cleanup(multi);  // sends QUIT on an open connection
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
    // The latest reply that reports a failure (4xx or 5xx), or "".
    std::string lastFailureReply() const
    {
        for (auto it = replies.rbegin(); it != replies.rend(); ++it)
            if (it->size() >= 3 && ((*it)[0] == '4' || (*it)[0] == '5')) return *it;
        return {};
    }
};

// Where a transfer's data goes. No exception may leave a libcurl callback, so
// the callbacks note what went wrong here and the transfer fails.
struct FtpClient::Sink {
    NewFile* file = nullptr;
    std::string* memory = nullptr;
    DigestBuilder* digest = nullptr;  // hears every byte kept
    std::int64_t limit = -1;
    std::int64_t written = 0;  // a continued file's bytes included
    std::string failure;
};

struct FtpClient::Request {
    std::string url;
    Sink* sink = nullptr;            // none: no data is asked for (login, CWD, SIZE)
    bool transfer = false;           // reported through the transfer events
    std::vector<std::string> quote;  // commands sent before anything else
    std::int64_t offset = 0;         // the first byte asked for (REST)
};

// The ".part" file a fetch fills, with the size and digest of what it holds.
struct FtpClient::Part {
    std::filesystem::path path;
    bool checked = false;      // its digest is taken for a check
    bool continuable = false;  // a later transfer may add to what an earlier one left
    std::optional<NewFile> file;
    std::optional<DigestBuilder> digest;
    std::int64_t size = 0;
    bool pieced = false;   // holds bytes of more than one transfer
    bool refused = false;  // its check, or the server's answer to continuing it, refused it
};

struct CurlCallbacks {
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* userdata)
    {
        std::size_t n = size * count;
        auto* sink = static_cast<FtpClient::Sink*>(userdata);
        if (sink == nullptr) return n;
        if (sink->limit >= 0 && sink->written + static_cast<std::int64_t>(n) > sink->limit) {
            sink->failure = "the server sent more than " + std::to_string(sink->limit) + " bytes";
            return 0;
        }
        try {
            if (sink->file != nullptr) sink->file->write(std::string_view(data, n));
            if (sink->memory != nullptr) sink->memory->append(data, n);
            if (sink->digest != nullptr) sink->digest->add(std::string_view(data, n));
        } catch (const std::exception& e) {
            sink->failure = e.what();
            return 0;
        } catch (...) {
            sink->failure = "the data could not be kept";
            return 0;
        }
        sink->written += static_cast<std::int64_t>(n);
        return n;
    }

    static std::size_t header(char* data, std::size_t size, std::size_t count, void* userdata)
    {
        std::size_t n = size * count;
        auto* handle = static_cast<FtpClient::Handle*>(userdata);
        try {
            std::string line(data, std::min(n, kReplyLimit));
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            handle->replies.push_back(std::move(line));
            if (handle->replies.size() > kRepliesKept) handle->replies.pop_front();
        } catch (...) {
            // A reply that cannot be kept is only missing from an error text.
        }
        return n;
    }

    static int progress(void* self, curl_off_t, curl_off_t now, curl_off_t, curl_off_t)
    {
        try {
            return static_cast<FtpClient*>(self)->onProgress(now) ? 0 : 1;
        } catch (...) {
            return 1;
        }
    }
};

// Runs `operation`, again after a wait each time the line fails it, up to the policy's retries.
template <typename Operation>
auto FtpClient::retrying(std::string_view what, const Operation& operation)
{
    for (int attempt = 1;; ++attempt) {
        try {
            if (attempt > 1 && connected_) greet(true);
            return operation();
        } catch (const LineFailure& e) {
            if (attempt > retryPolicy_.retries) throw;
            waitBeforeRetry(what, attempt, e.what());
        }
    }
}

FtpClient::FtpClient()
{
    initCurlOnce();
}

FtpClient::~FtpClient() = default;

void FtpClient::connect(const FtpSettings& settings)
{
    quit();
    baseUrl_ = baseUrlFor(settings.host);
    handle_ = std::make_unique<Handle>();
    CURL* h = handle_->curl;
    if (h == nullptr || handle_->multi == nullptr) throw FtpError("cannot start the FTP client");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, handle_->error.data());
    // Absolute paths in every command: no CWD before each file.
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    // The updater asks SIZE itself where it needs it; libcurl would ask again before RETR.
    curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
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
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlCallbacks::header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, handle_.get());
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // One control connection at a time: a new one made after a drop replaces the old.
    curl_multi_setopt(handle_->multi, CURLMOPT_MAXCONNECTS, 1L);
    try {
        retrying(settings.host, [&] { greet(false); });
    } catch (...) {
        handle_.reset();
        throw;
    }
    connected_ = true;
    currentDir_.clear();
}

// What a new control connection needs before anything else: the server's features,
// and UTF-8 switched on where it offers it. After a failure of the line (`fresh`) a
// connection of its own is made for it, since libcurl would otherwise log in again by
// itself on the next request and skip both.
void FtpClient::greet(bool fresh)
{
    CURL* h = handle_->curl;
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    try {
        perform({baseUrl_ + "/", nullptr, false, {"*FEAT"}});
    } catch (...) {
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
        throw;
    }
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
    learnFeatures();
    binary_ = false;
}

void FtpClient::learnFeatures()
{
    // FEAT answers "211-..." then one feature a line, each after a space; a server
    // without FEAT refuses it, and announces nothing.
    utf8_ = false;
    restStream_ = false;
    bool inFeatures = false;
    for (const std::string& reply : handle_->replies) {
        std::string_view line = reply;
        if (line.starts_with("211")) {
            inFeatures = line.starts_with("211-");
        } else if (inFeatures && line.starts_with(' ')) {
            size_t start = line.find_first_not_of(' ');
            size_t end = line.find_last_not_of(' ');
            if (start == std::string_view::npos) continue;
            std::string_view feature = line.substr(start, end + 1 - start);
            if (feature == "UTF8") utf8_ = true;
            if (feature == "REST STREAM") restStream_ = true;
        }
    }
    if (utf8_) perform({baseUrl_ + "/", nullptr, false, {"*OPTS UTF8 ON"}});
}

void FtpClient::quit()
{
    if (handle_) {
        auto closeConnection = [this] { handle_.reset(); };
        if (runner_)
            runner_(closeConnection);
        else
            closeConnection();
    }
    connected_ = false;
    currentDir_.clear();
}

std::string FtpClient::absolute(std::string_view path) const
{
    if (path.starts_with('/')) return std::string(path);
    return currentDir_ + std::string(path);
}

std::string FtpClient::onLine(std::string_view path) const
{
    if (utf8_) return std::string(path);
    std::string gbk = utf8ToGbk(path);
    if (gbkToUtf8(gbk) != path)
        throw FtpError("a remote path holds a character the server's encoding (GBK) cannot hold");
    return gbk;
}

std::string FtpClient::urlFor(std::string_view path, bool folder) const
{
    // GBK's second bytes never are '/', so the path splits the same in either encoding.
    std::string full = onLine(absolute(path));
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

void FtpClient::abort()
{
    {
        std::lock_guard lock(waitMutex_);
        abortRequested_ = true;
    }
    waitDone_.notify_all();
}

void FtpClient::shutDown()
{
    {
        std::lock_guard lock(waitMutex_);
        shutDown_ = true;
    }
    waitDone_.notify_all();
}

bool FtpClient::onProgress(std::int64_t now)
{
    if (abortRequested_ || shutDown_) return false;
    if (reporting_) report(reportBase_ + now, false);
    return true;
}

void FtpClient::report(std::int64_t count, bool force)
{
    if (count == lastReported_ || !events_.work) return;
    std::int64_t t = nowMs();
    if (!force && t - lastReportTime_ < kReportIntervalMs) return;
    lastReported_ = count;
    lastReportTime_ = t;
    events_.work(count);
}

int FtpClient::performRaw(const Request& request)
{
    if (shutDown_) return CURLE_ABORTED_BY_CALLBACK;
    if (!handle_) throw FtpError("not connected to the update server");
    CURL* h = handle_->curl;
    handle_->error[0] = '\0';
    handle_->replies.clear();
    SList quote(request.quote);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, request.sink == nullptr ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, request.sink);
    curl_easy_setopt(h, CURLOPT_QUOTE, quote.list);
    curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(request.offset));
    // libcurl sends REST only after a SIZE of its own, which ignoring the length skips.
    curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, request.offset > 0 ? 0L : 1L);
    reportBase_ = request.offset;
    abortRequested_ = false;
    CURLcode rc = CURLE_OK;
    auto run = [&] {
        reporting_ = request.transfer;
        lastReported_ = -1;
        lastReportTime_ = 0;
        if (request.transfer && events_.begin) events_.begin(0);
        rc = runTransfer(handle_->multi, h);
        if (request.transfer) {
            report(request.sink->written, true);
            if (events_.end) events_.end();
        }
        reporting_ = false;
    };
    if (runner_)
        runner_(run);
    else
        run();
    curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
    return rc;
}

void FtpClient::perform(const Request& request)
{
    int rc = performRaw(request);
    if (rc == CURLE_OK) return;
    if (request.sink != nullptr && !request.sink->failure.empty()) throw FtpError(request.sink->failure);
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw FtpError("transfer aborted");
    if (lineFailed(rc)) throw LineFailure(failureText(request, rc));
    throw FtpError(failureText(request, rc));
}

std::string FtpClient::failureText(const Request& request, int rc) const
{
    // The server's refusal is the reason; libcurl's own text may then describe a
    // later step that failed only because of it (an active data connection never made).
    std::string meaning = curl_easy_strerror(static_cast<CURLcode>(rc));
    std::string from =
        request.offset > 0 ? " (continuing at byte " + std::to_string(request.offset) + ")" : "";
    if (std::string reply = handle_ ? handle_->lastFailureReply() : ""; !reply.empty())
        return meaning + " (the server said: " + reply + ")" + from;
    std::string detail = handle_ ? handle_->error.data() : "";
    return (detail.empty() ? meaning : detail) + from;
}

bool FtpClient::lineFailed(int rc) const
{
    std::string reply = handle_ ? handle_->lastFailureReply() : "";
    return reply.empty() ? lineCode(rc) : lineReply(reply);
}

void FtpClient::waitBeforeRetry(std::string_view what, int attempt, const std::string& reason)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::int64_t base = retryPolicy_.firstWaitMs << std::min(attempt - 1, 20);
    std::int64_t wait = std::uniform_int_distribution<std::int64_t>(base * 3 / 4, base * 5 / 4)(random);
    if (log_ != nullptr)
        log_->note(what,
                   "the line failed: retry " + std::to_string(attempt) + " of " +
                       std::to_string(retryPolicy_.retries) + " in " + secondsText(wait) + " s",
                   reason);
    if (events_.retrying) events_.retrying({attempt, retryPolicy_.retries, wait, reason});
    blocking([&] {
        std::unique_lock lock(waitMutex_);
        waitDone_.wait_for(lock, std::chrono::milliseconds(wait),
                           [&] { return abortRequested_ || shutDown_; });
    });
    if (abortRequested_ || shutDown_) throw FtpError("transfer aborted");
}

void FtpClient::blocking(const std::function<void()>& work)
{
    if (runner_)
        runner_(work);
    else
        work();
}

void FtpClient::changeDir(std::string_view path)
{
    std::string folder = absolute(path);
    if (!folder.ends_with('/')) folder += '/';
    std::string command = "CWD " + commandArgument(onLine(folder));
    retrying(folder, [&] { perform({baseUrl_ + "/", nullptr, false, {command}}); });
    currentDir_ = folder;
}

std::vector<RemoteEntry> FtpClient::list()
{
    std::string text;
    std::string url = urlFor(currentDir_, true);
    binary_ = false;  // libcurl lists in ASCII mode
    retrying(currentDir_, [&] {
        text.clear();
        Sink sink;
        sink.memory = &text;
        sink.limit = static_cast<std::int64_t>(kListingLimit);
        perform({url, &sink, true, {}});
    });
    return parseListing(utf8_ ? text : gbkToUtf8(text), today());
}

void FtpClient::fetch(std::string_view remote, const std::filesystem::path& local, bool overwrite,
                      std::int64_t limit, const Check& check)
{
    std::error_code ec;
    if (!overwrite && std::filesystem::exists(std::filesystem::symlink_status(local, ec)))
        throw FtpError("the local file exists already: " + local.string());
    Part part;
    part.path = local;
    part.path += ".part";
    // Only bytes that are checked whole at the end may be pieced together.
    part.checked = static_cast<bool>(check);
    part.continuable = part.checked && restStream_;
    std::string url = urlFor(remote, false);
    auto fetchInto = [&](bool continuing) {
        openPart(part, limit, continuing);
        retrying(remote, [&] { receive(url, part, limit); });
        binary_ = true;
        blocking([&] { closePart(part, check); });
    };
    try {
        try {
            fetchInto(part.continuable);
        } catch (...) {
            // A file pieced together may hold bytes of a file that is no more: refused,
            // it is fetched whole, once.
            if (!part.refused || !part.pieced) throw;
            fetchInto(false);
        }
        blocking([&] {
            if (check)
                std::filesystem::rename(part.path, local);
            else
                replaceFile(part.path, local);
        });
    } catch (const LineFailure&) {
        // What arrived stays for the next fetch of the file to continue.
        part.file.reset();
        if (!part.checked) std::filesystem::remove(part.path, ec);
        throw;
    } catch (const std::system_error& e) {
        // std::filesystem::filesystem_error is one too.
        part.file.reset();
        std::filesystem::remove(part.path, ec);
        throw FtpError(e.what());
    } catch (...) {
        part.file.reset();
        std::filesystem::remove(part.path, ec);
        throw;
    }
}

// Opens the ".part" file afresh or, `continuing`, on from what an earlier transfer
// left there, when that is a file of at most `limit` bytes.
void FtpClient::openPart(Part& part, std::int64_t limit, bool continuing)
{
    part.file.reset();
    part.digest.reset();
    part.size = 0;
    part.pieced = false;
    part.refused = false;
    if (part.checked) part.digest.emplace();
    std::error_code ec;
    auto type = std::filesystem::symlink_status(part.path, ec).type();
    std::uintmax_t size =
        type == std::filesystem::file_type::regular ? std::filesystem::file_size(part.path, ec) : 0;
    if (continuing && !ec && size > 0 && size <= static_cast<std::uintmax_t>(limit)) {
        part.file.emplace(part.path, [&](std::string_view bytes) {
            part.digest->add(bytes);
            part.size += static_cast<std::int64_t>(bytes.size());
        });
        return;
    }
    // A folder of that name stays, and fails the fetch.
    if (type != std::filesystem::file_type::directory) std::filesystem::remove(part.path, ec);
    part.file.emplace(part.path);
}

// One transfer into the part file: on from its end where it may be continued,
// else from the first byte. A file of `limit` bytes needs none.
void FtpClient::receive(const std::string& url, Part& part, std::int64_t limit)
{
    if (part.size > 0 && !part.continuable) openPart(part, limit, false);
    if (part.size > 0) part.pieced = true;
    if (part.size > 0 && part.size == limit) return;
    Sink sink;
    sink.file = &*part.file;
    sink.digest = part.digest ? &*part.digest : nullptr;
    sink.limit = limit;
    sink.written = part.size;
    Request request{url, &sink, true, {}, part.size};
    try {
        perform(request);
    } catch (const LineFailure&) {
        part.size = sink.written;
        throw;
    } catch (...) {
        // The server would not continue the file, or sent more than fits after it:
        // a whole fetch may still succeed.
        part.size = sink.written;
        part.refused = part.pieced && !abortRequested_ && !shutDown_;
        throw;
    }
    part.size = sink.written;
}

// A checked file is checked again before it counts (the install verifies every
// staged file as it copies it): flushing it to the disk would buy nothing. One
// taken as it is (version.ini, a list file) is flushed first.
// A checked file is flushed by the install that moves it into place, together with
// the others: flushing it here would cost a flush per file. One taken as it is
// (version.ini, a list file) is flushed first.
void FtpClient::closePart(Part& part, const Check& check)
{
    if (!check) {
        part.file->commit();
        return;
    }
    part.file->close();
    try {
        check(part.digest->finish());
    } catch (...) {
        part.refused = true;
        throw;
    }
}

std::string FtpClient::fetchText(std::string_view remote, std::size_t limit)
{
    std::string text;
    std::string url = urlFor(remote, false);
    retrying(remote, [&] {
        text.clear();
        Sink sink;
        sink.memory = &text;
        sink.limit = static_cast<std::int64_t>(limit);
        perform({url, &sink, true, {}});
    });
    binary_ = true;
    return text;
}

std::int64_t FtpClient::size(std::string_view remote)
{
    // One SIZE, its failure no failure of the request ("*"): -1 then.
    std::string command = "*SIZE " + commandArgument(onLine(absolute(remote)));
    int rc = retrying(remote, [&] {
        std::vector<std::string> quote;
        if (!binary_) quote.emplace_back("*TYPE I");
        quote.push_back(command);
        Request request{baseUrl_ + "/", nullptr, false, std::move(quote)};
        int result = performRaw(request);
        if (result != CURLE_OK && result != CURLE_ABORTED_BY_CALLBACK && lineFailed(result))
            throw LineFailure(failureText(request, result));
        return result;
    });
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw FtpError("transfer aborted");
    if (rc != CURLE_OK) return -1;
    binary_ = true;
    for (const std::string& reply : handle_->replies) {
        if (!reply.starts_with("213 ")) continue;
        std::int64_t value = -1;
        auto [ptr, ec] = std::from_chars(reply.data() + 4, reply.data() + reply.size(), value);
        return ec == std::errc() && value >= 0 ? value : -1;
    }
    return -1;
}

}  // namespace updater

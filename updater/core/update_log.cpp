#include "update_log.h"

#include "local_time.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <system_error>

namespace updater {
namespace {

constexpr std::uintmax_t kRotateAt = 1u << 20;

std::string timeText()
{
    std::tm local = localTime(std::time(nullptr));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// One event is one line, whatever the server sent: each run of line breaks becomes a blank.
std::string oneLine(std::string_view text)
{
    std::string line;
    for (char c : text) {
        bool lineBreak = c == '\r' || c == '\n';
        if (!lineBreak)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

UpdateLog::UpdateLog(std::filesystem::path programDir) : file_(std::move(programDir) / kLogFile)
{
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file_, ec)) &&
        std::filesystem::file_size(file_, ec) > kRotateAt) {
        std::filesystem::path old = file_;
        old += ".old";
        std::filesystem::rename(file_, old, ec);
    }
}

void UpdateLog::addSecret(std::string secret)
{
    if (secret.empty() || std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
    secrets_.push_back(std::move(secret));
    // Longest first, so that a secret holding another is hidden whole.
    std::sort(secrets_.begin(), secrets_.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string UpdateLog::redact(std::string_view text) const
{
    std::string out(text);
    for (const std::string& secret : secrets_) {
        for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3))
            out.replace(at, secret.size(), "***");
    }
    return out;
}

void UpdateLog::failure(std::string_view row, std::string_view what, std::string_view detail)
{
    std::string text(what);
    if (!detail.empty()) text += ": " + redact(detail);
    write(row, text);
}

void UpdateLog::note(std::string_view row, std::string_view what)
{
    write(row, what);
}

void UpdateLog::note(std::string_view row, std::string_view what, std::string_view detail)
{
    failure(row, what, detail);
}

// `text` is the updater's own sentence: a secret that happens to equal one of its
// words (a login such as "updater") is no secret there. What came from outside,
// the row's name and the details, is cleared of secrets.
void UpdateLog::write(std::string_view row, std::string_view text)
{
    std::string line = timeText() + " ";
    if (!row.empty()) line += "[" + redact(row) + "] ";
    line = oneLine(line + std::string(text));
    {
        // Never a link: the log is written where it is, or not at all.
        std::error_code ec;
        if (!std::filesystem::is_symlink(file_, ec)) {
            std::ofstream out(file_, std::ios::binary | std::ios::app);
            out << line << "\n";
        }
    }
    if (listener_) listener_(line);
}

}  // namespace updater

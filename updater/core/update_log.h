// The updater's record of what went wrong and why: every failure goes, with its
// time, the row it concerns, what failed and the server's or the system's own
// message, into updater.log in the program folder and to whoever listens (the
// window's Memo1). Secrets (logins, passwords, keys) never get there: every text
// is cleared of them first.
//
// updater.log is UTF-8, one line an event:
//   2025-03-01 09:30:12 [bin/Lumora.exe] fetch failed: Failure writing output to destination
// A log grown past 1 MiB is moved to updater.log.old when the updater starts.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

inline constexpr const char* kLogFile = "updater.log";

class UpdateLog {
public:
    using Listener = std::function<void(const std::string& line)>;

    explicit UpdateLog(std::filesystem::path programDir);

    // A text that must never appear in the log (empty texts are ignored).
    void addSecret(std::string secret);
    void setListener(Listener listener) { listener_ = std::move(listener); }

    // `row` names the item concerned (UTF-8), empty when none; `what` is the
    // updater's own sentence, `detail` the server's or the system's words (secrets
    // are cleared from the row and the detail).
    void failure(std::string_view row, std::string_view what, std::string_view detail);
    // Something worth knowing that is no failure (a recovery, a script not run twice).
    void note(std::string_view row, std::string_view what);
    void note(std::string_view row, std::string_view what, std::string_view detail);

    // `text` with every secret replaced by "***".
    std::string redact(std::string_view text) const;
    const std::filesystem::path& file() const { return file_; }

private:
    void write(std::string_view row, std::string_view text);

    std::filesystem::path file_;
    std::vector<std::string> secrets_;
    Listener listener_;
};

}  // namespace updater

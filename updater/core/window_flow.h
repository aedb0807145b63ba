// What the updater's two windows (Qt on Linux, Win32 on Windows) have in common:
// the order of the steps behind their buttons, the texts they show for what the
// core reports, and the progress of a running transfer. A window supplies its
// controls through WindowControls and keeps only the drawing.
#pragma once

#include "download_pass.h"
#include "ftp_client.h"
#include "handover.h"
#include "recovery.h"
#include "update_check.h"
#include "update_log.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace updater {

// The controls the steps drive. Texts are UTF-8.
class WindowControls {
public:
    virtual ~WindowControls() = default;
    virtual void setStatus(const std::string& text) = 0;
    // Button1 (check) and Button2 (download).
    virtual void enableButtons(bool check, bool download) = 0;
    virtual bool askYesNo(const char* text) = 0;
    virtual void inform(const char* text, const std::string& detail) = 0;
    // Rows in ListView1.
    virtual std::size_t rowCount() const = 0;
};

// The text of a row's status cell, of an entry kind in lvRemote, of a date there.
const char* rowStatusText(RowStatus status);
const char* entryKindText(EntryKind kind);
std::string dateText(const CalendarDate& date);

// The status text after a check that failed.
const char* checkFailureText(CheckFailure failure);

// The status text while a failed operation waits for its retry ("... 2/4").
std::string retryingText(const Retry& retry);

// The message box after an interrupted update was found at the start; nullptr when there was none.
const char* recoveryText(RecoveryOutcome::Kind kind);

// The message box at the end of a pass, when there is one: the pass refused, or the install failed.
struct Notice {
    const char* text;
    std::string detail;
};
std::optional<Notice> handoverNotice(const PassOutcome& pass, const HandoverOutcome& outcome,
                                     const UpdateLog& log);

// Transferring, ExpectedSize, TransferStart and DownloadSpeed, and what the
// transfer events make of them.
class TransferProgress {
public:
    // The row about to be fetched announced its size (-1: unknown).
    void expect(std::int64_t size);
    // FTPClientWorkBegin: the progress bar's maximum.
    std::int64_t begin(std::int64_t max);
    // FTPClientWork: the status text.
    std::string work(std::int64_t count);
    // FTPClientWorkEnd.
    void end();
    bool transferring() const { return transferring_; }

private:
    bool transferring_ = false;
    std::int32_t expectedSize_ = 0;
    std::chrono::steady_clock::time_point start_;
    double speed_ = 0;
};

// The steps behind the buttons, in the order both windows take them.
class WindowFlow {
public:
    WindowFlow(WindowControls& controls, UpdateLog& log) : controls_(controls), log_(log) {}

    // Takes an interrupted update to its end and tells the user; false while it could not be.
    bool recover(const std::filesystem::path& appDir);
    // Button1Click: the check, after a recovery still due and after asking to end a running
    // connection. The result is what the download pass will learn of it.
    const std::optional<CheckResult>& check(UpdateCheck& check, FtpClient& ftp,
                                            const TransferProgress& progress, CheckView& view,
                                            const std::filesystem::path& appDir);
    // Button2Click up to the hand-over: the download pass over the last check's rows.
    PassOutcome pass(const Settings& settings, FtpClient& ftp, Database& db, PassView& view);
    // After the pass, before the hand-over: the status text.
    void passEnded(const PassOutcome& pass);

    const std::optional<CheckResult>& lastCheck() const { return lastCheck_; }
    void setRows(std::vector<Item> rows);

private:
    WindowControls& controls_;
    UpdateLog& log_;
    bool recovered_ = false;
    std::optional<CheckResult> lastCheck_;
};

}  // namespace updater

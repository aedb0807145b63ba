/*
 * Runs the steps behind the window's buttons and turns the core's results into display texts.
 * WindowFlow::check settles a recovery still due, ends an open FTP connection, runs the check and
 * keeps its result in lastCheck_, which pass later feeds to the download pass. Status and buttons
 * are driven through WindowControls. TransferProgress stands apart: expect comes before begin,
 * work reports in between, and end resets it for the next transfer.
 */
#include "window_flow.h"

#include "local_ip.h"
#include "texts.h"
#include "transfer_speed.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace updater {

// Without a default label a compiler can warn about an enumerator that lacks a case, while a value
// outside the enum still gets the text after the switch.
const char* rowStatusText(RowStatus status)
{
    switch (status) {
        case RowStatus::Fetching:
            return text::kRowFetching;
        case RowStatus::Done:
            return text::kRowDone;
        case RowStatus::Failed:
            return text::kRowFailed;
        case RowStatus::NotFetched:
            break;
    }
    return text::kRowNotFetched;
}

const char* entryKindText(EntryKind kind)
{
    switch (kind) {
        case EntryKind::Directory:
            return text::kKindDirectory;
        case EntryKind::Link:
            return text::kKindLink;
        case EntryKind::File:
            break;
    }
    return text::kKindFile;
}

std::string dateText(const CalendarDate& date)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
    return buffer;
}

const char* checkFailureText(CheckFailure failure)
{
    switch (failure) {
        case CheckFailure::ListFile:
            return text::kListFileRefused;
        case CheckFailure::UnsafeNames:
            return text::kUnsafeNames;
        case CheckFailure::Server:
            break;
    }
    return text::kCheckFailed;
}

std::string retryingText(const Retry& retry)
{
    return std::string(text::kRetryingPrefix) + std::to_string(retry.attempt) + "/" +
           std::to_string(retry.attempts) + "...";
}

const char* recoveryText(RecoveryOutcome::Kind kind)
{
    switch (kind) {
        case RecoveryOutcome::Kind::Nothing:
            return nullptr;
        case RecoveryOutcome::Kind::PassInterrupted:
            return text::kRecoveredInterrupted;
        case RecoveryOutcome::Kind::RolledBack:
            return text::kRecoveredRolledBack;
        case RecoveryOutcome::Kind::RolledForward:
            return text::kRecoveredRolledForward;
        case RecoveryOutcome::Kind::Failed:
            return text::kRecoveryFailed;
    }
    return nullptr;
}

std::optional<Notice> handoverNotice(const PassOutcome& pass, const HandoverOutcome& outcome,
                                     const UpdateLog& log)
{
    // The refusal is tested first, so it is the reason shown even when outcome says nothing was
    // installed. These details go to the screen without passing through the log, so they are
    // redacted here.
    if (pass.refused) return Notice{text::kPassRefused, log.redact(pass.refusal)};
    if (!outcome.installed) return Notice{text::kCopyFailed, log.redact(outcome.failure)};
    return std::nullopt;
}

void TransferProgress::expect(std::int64_t size)
{
    // The size is kept in 32 bits: 3221225472 becomes 2147483647, and anything below -1 becomes
    // -1.
    expectedSize_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(size, -1, INT32_MAX));
}

std::int64_t TransferProgress::begin(std::int64_t max)
{
    transferring_ = true;
    start_ = std::chrono::steady_clock::now();
    speed_ = 0;
    // A positive maximum from the caller wins. After expect(5000), begin(0) returns 5000; after
    // expect(-1) it returns 0.
    return max > 0 ? max : (expectedSize_ > 0 ? expectedSize_ : 0);
}

std::string TransferProgress::work(std::int64_t count)
{
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    // When transferSpeed yields nothing, the previous speed stays on show. The elapsed time runs
    // from begin, not from the last event.
    if (auto speed = transferSpeed(count, elapsed.count())) speed_ = *speed;
    return speedText(speed_);
}

void TransferProgress::end()
{
    expectedSize_ = 0;
    transferring_ = false;
    speed_ = 0;
}

bool WindowFlow::recover(const std::filesystem::path& appDir)
{
    RecoveryOutcome outcome = recoverInterruptedUpdate(appDir, log_);
    // Set before the early return below, so that finding nothing to recover also counts as
    // settled. A failure leaves it false, and the next check then tries the recovery again.
    recovered_ = outcome.kind != RecoveryOutcome::Kind::Failed;
    const char* text = recoveryText(outcome.kind);
    if (text == nullptr) return true;
    controls_.setStatus(text);
    controls_.inform(text, log_.redact(outcome.detail));
    if (!recovered_) controls_.enableButtons(true, false);
    return recovered_;
}

const std::optional<CheckResult>& WindowFlow::check(UpdateCheck& check, FtpClient& ftp,
                                                    const TransferProgress& progress, CheckView& view,
                                                    const std::filesystem::path& appDir)
{
    controls_.setStatus(text::kChecking);
    controls_.enableButtons(false, false);
    // Nothing is checked over an update that is still half-way.
    if (!recovered_ && !recover(appDir)) return lastCheck_;
    if (ftp.connected()) {
        if (!controls_.askYesNo(text::kAskDisconnect)) return lastCheck_;
        try {
            if (progress.transferring()) ftp.abort();
            ftp.quit();
        } catch (const std::exception& e) {
            log_.failure("", "cannot end the running transfer", e.what());
            controls_.inform(text::kTransferRunning, "");
        }
    }
    // A failed check overwrites the stored result too, so the rows of an earlier check cannot
    // reach pass.
    lastCheck_ = check.run(view);
    if (!lastCheck_) {
        controls_.setStatus(checkFailureText(check.failure()));
        controls_.enableButtons(true, false);
    } else if (controls_.rowCount() > 0) {
        // The row count comes from the control, not from lastCheck_, so the list must be filled by
        // the time run returns.
        controls_.enableButtons(false, true);
    } else {
        controls_.setStatus(text::kUpToDate);
        controls_.enableButtons(true, false);
    }
    return lastCheck_;
}

// Works on a copy of the last check, since value_or returns by value. With no stored result the
// inputs hold a default CheckResult, which has no rows and no release.
PassOutcome WindowFlow::pass(const Settings& settings, FtpClient& ftp, Database& db, PassView& view)
{
    std::string hostIp;
    GetLocalIP(hostIp);
    controls_.setStatus(text::kDownloading);
    controls_.enableButtons(false, false);
    // The pass learns of the check only what the check found, never what the widgets show.
    PassInputs inputs{lastCheck_.value_or(CheckResult{}), hostIp};
    return DownloadPass(settings, ftp, db, log_).run(inputs, view);
}

void WindowFlow::passEnded(const PassOutcome& pass)
{
    controls_.setStatus(pass.scriptFailed ? text::kScriptFailed : text::kReady);
}

void WindowFlow::setRows(std::vector<Item> rows)
{
    // With no stored check the rows are dropped.
    if (lastCheck_) lastCheck_->rows = std::move(rows);
}

}  // namespace updater

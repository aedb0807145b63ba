// Texts the updater shows (UTF-8 here; the window converts them).
#pragma once

namespace updater::text {

// Holds the Chinese wording the user sees, as compile-time constants: status lines, refusals, the
// outcome of a recovery, the state of a row and the kind of an entry. The update check hands some
// of them to its view, and speedText builds on the speed prefix.
inline constexpr const char* kReady = "就绪...";
inline constexpr const char* kDatabaseConnected = "就绪...  （数据库已连通...）";
// Tells the user that database scripts cannot be run while the database is not connected.
inline constexpr const char* kDatabaseNotConnected = "就绪...  （数据没有连通,如有数据库脚本没法更新...）";
inline constexpr const char* kChecking = "检测升级文件...";
inline constexpr const char* kAnalysing = "分析升级文件...";
inline constexpr const char* kConnected = "连接服务器成功";
inline constexpr const char* kCheckFailed = "不能连接服务器，检测升级文件失败!";
inline constexpr const char* kListFileRefused = "升级文件清单与发布者的签名不符，检测已停止!";
inline constexpr const char* kUnsafeNames = "升级文件名在 Windows 上无法使用或仅大小写不同，检测已停止!";
inline constexpr const char* kUpToDate = "已是最新版本！没有升级文件!";
inline constexpr const char* kAskDisconnect = "断开当前连接吗？";
inline constexpr const char* kTransferRunning = "正在传送文件，请稍候！";
inline constexpr const char* kDownloading = "正在下载升级文件...";
// Promises that the failed script will be run again at the next update.
inline constexpr const char* kScriptFailed = "就绪...  （数据库脚本执行失败，下次升级将重新执行...）";
// Both spaces belong to the text, since speedText appends the number directly.
inline constexpr const char* kSpeedPrefix = " 下载速度 ";
// Before the retry's number and the number of retries there are.
inline constexpr const char* kRetryingPrefix = "网络连接中断，正在重试 ";
inline constexpr const char* kCopyFailed = "复制文件失败，请重新打开升级工具！";
// Says that nothing was downloaded, run or installed, so it fits only a pass refused before its
// first fetch.
inline constexpr const char* kPassRefused = "升级已取消：没有下载、执行或安装任何文件！";
// The next three tell apart an interrupted update that was undone, one that was completed and one
// that had changed no program file.
inline constexpr const char* kRecoveredRolledBack = "上次升级被中断，已恢复升级前的程序文件。";
inline constexpr const char* kRecoveredRolledForward = "上次升级被中断，已完成文件的安装。";
inline constexpr const char* kRecoveredInterrupted = "上次升级被中断，程序文件没有改动。";
inline constexpr const char* kRecoveryFailed = "上次升级被中断，未能恢复，请联系技术支持！";
inline constexpr const char* kNoScript = "无脚本";

inline constexpr const char* kRowNotFetched = "未下载";
inline constexpr const char* kRowFetching = "下载中";
inline constexpr const char* kRowDone = "完成";
inline constexpr const char* kRowFailed = "失败";

inline constexpr const char* kKindDirectory = "目录";
inline constexpr const char* kKindFile = "文件";
inline constexpr const char* kKindLink = "符号链接";

}  // namespace updater::text

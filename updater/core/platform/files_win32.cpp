#include "files.h"

#include "win32_error.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <system_error>
#include <thread>

namespace updater {
namespace {

constexpr int kBusyRetries = 15;
constexpr auto kBusyPause = std::chrono::milliseconds(200);
constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
// Attributes a replacing file takes over; read-only is not one of them, since it
// would stop the next update from replacing the file again.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

[[noreturn]] void fail(DWORD error, const std::string& what)
{
    throw win32Error(error, what);
}

[[noreturn]] void failLast(const std::string& what)
{
    fail(::GetLastError(), what);
}

// A program file that is running, or a file another program opened without
// sharing, cannot be replaced until it is closed.
bool busy(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

struct HandleCloser {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~HandleCloser()
    {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};

std::filesystem::path besideName(const std::filesystem::path& file)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::filesystem::path temp = file;
    temp += std::string(kBesideMark);
    temp += std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(random() % 1000000000);
    return temp;
}

DWORD attributesOf(const std::filesystem::path& file)
{
    return ::GetFileAttributesW(file.c_str());
}

// A link (a reparse point) is opened as itself, never followed, unless `follow`.
HANDLE openForReading(const std::filesystem::path& file, bool follow = false)
{
    return ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT) | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// The most a read asks for at once: large reads keep the system calls few.
constexpr DWORD kReadPiece = 1 << 20;

// Reads the open file `in` (`source`) to its end, handing every piece to `take`.
void readAll(HANDLE in, const std::filesystem::path& source,
             const std::function<void(std::string_view)>& take)
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(in, &size)) failLast("cannot read " + source.string());
    // A small file needs no large buffer: one read more than its size finds its end.
    DWORD length =
        static_cast<DWORD>(std::min<LONGLONG>(kReadPiece, std::max<LONGLONG>(size.QuadPart, 0) + 1));
    std::unique_ptr<char[]> buffer(new char[length]);
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in, buffer.get(), length, &n, nullptr)) failLast("cannot read " + source.string());
        if (n == 0) break;
        take(std::string_view(buffer.get(), n));
    }
}

// Reads `source` to its end (a link as itself, never followed), handing every
// piece to `sink`; returns its size and digest.
ManifestEntry readEntry(const std::filesystem::path& source,
                        const std::function<void(std::string_view)>& sink)
{
    HandleCloser in{openForReading(source)};
    if (in.handle == INVALID_HANDLE_VALUE) failLast("cannot read " + source.string());
    DigestBuilder digest;
    readAll(in.handle, source, [&](std::string_view piece) {
        digest.add(piece);
        if (sink) sink(piece);
    });
    return digest.finish();
}

// Copies `source` into the new file `target`, flushed; returns the digest of what it read.
ManifestEntry copyContent(const std::filesystem::path& source, const std::filesystem::path& target)
{
    NewFile out(target);
    ManifestEntry read = readEntry(source, [&](std::string_view piece) { out.write(piece); });
    out.commit();
    copyPermissions(source, target);
    return read;
}

void moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                   const std::string& what)
{
    if (!::MoveFileExW(from.c_str(), to.c_str(), kReplace)) failLast(what + to.string());
}

void deleteQuietly(const std::filesystem::path& file)
{
    ::DeleteFileW(file.c_str());
}

// Copies `source` over `target`, whole or not at all: `target` changes only once
// the copy beside it reads back as what was read of `source` and, when given,
// as `expected`.
ManifestEntry copyWhole(const std::filesystem::path& source, const std::filesystem::path& target,
                        const std::optional<ManifestEntry>& expected)
{
    std::filesystem::path temp = besideName(target);
    try {
        ManifestEntry read = copyContent(source, temp);
        if ((expected && read != *expected) || digestOf(temp) != read)
            fail(ERROR_FILE_CORRUPT, "the copy of " + source.string() + " differs from it");
        moveReplacing(temp, target, "cannot create ");
        return read;
    } catch (...) {
        deleteQuietly(temp);
        throw;
    }
}

}  // namespace

struct NewFile::Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Handle()
    {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};

NewFile::NewFile(const std::filesystem::path& file) : handle_(std::make_unique<Handle>()), file_(file)
{
    // CREATE_NEW fails on any entry of that name, a link included.
    handle_->handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle_->handle == INVALID_HANDLE_VALUE) failLast("cannot create " + file.string());
}

NewFile::NewFile(const std::filesystem::path& file, const std::function<void(std::string_view)>& existing)
    : handle_(std::make_unique<Handle>()), file_(file)
{
    handle_->handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle_->handle == INVALID_HANDLE_VALUE) failLast("cannot open " + file.string());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_->handle, &info)) failLast("cannot open " + file.string());
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        fail(ERROR_INVALID_PARAMETER, "cannot continue " + file.string() + ": not a file");
    std::string buffer(1 << 16, '\0');
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(handle_->handle, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            failLast("cannot read " + file.string());
        if (n == 0) break;
        existing(std::string_view(buffer.data(), n));
    }
}

NewFile::~NewFile() = default;

void NewFile::write(std::string_view bytes)
{
    if (handle_->handle == INVALID_HANDLE_VALUE) fail(ERROR_INVALID_HANDLE, "cannot write " + file_.string());
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(handle_->handle, bytes.data(), chunk, &n, nullptr))
            failLast("cannot write " + file_.string());
        bytes.remove_prefix(n);
    }
}

void NewFile::commit()
{
    if (handle_->handle == INVALID_HANDLE_VALUE) fail(ERROR_INVALID_HANDLE, "cannot write " + file_.string());
    HANDLE handle = handle_->handle;
    handle_->handle = INVALID_HANDLE_VALUE;
    if (!::FlushFileBuffers(handle)) {
        DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        fail(error, "cannot write " + file_.string());
    }
    if (!::CloseHandle(handle)) failLast("cannot write " + file_.string());
}

void NewFile::close()
{
    if (handle_->handle == INVALID_HANDLE_VALUE) fail(ERROR_INVALID_HANDLE, "cannot write " + file_.string());
    HANDLE handle = handle_->handle;
    handle_->handle = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) failLast("cannot write " + file_.string());
}

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes)
{
    std::filesystem::path temp = besideName(file);
    try {
        NewFile out(temp);
        out.write(bytes);
        out.commit();
        moveReplacing(temp, file, "cannot replace ");
    } catch (...) {
        deleteQuietly(temp);
        throw;
    }
}

void copyPermissions(const std::filesystem::path& model, const std::filesystem::path& file)
{
    DWORD attributes = attributesOf(model);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return;
    DWORD kept = attributes & kKeptAttributes;
    if (kept == 0) return;
    DWORD own = attributesOf(file);
    if (own == INVALID_FILE_ATTRIBUTES ||
        !::SetFileAttributesW(file.c_str(), (own & ~kKeptAttributes) | kept))
        failLast("cannot set the attributes of " + file.string());
}

// Renames here are written through: they are durable when they return, whatever `flush` says.
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to,
                 const std::function<void(const std::system_error&)>& onBusy, Flush)
{
    // A read-only target is replaced as on other systems, where only the folder's
    // rights count.
    DWORD attributes = attributesOf(to);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        ::SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), kReplace)) return;
        DWORD error = ::GetLastError();
        std::system_error failure = win32Error(error, "cannot replace " + to.string());
        if (!busy(error) || attempt == kBusyRetries) {
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
                ::SetFileAttributesW(to.c_str(), attributes);
            throw failure;
        }
        if (attempt == 0 && onBusy) onBusy(failure);
        std::this_thread::sleep_for(kBusyPause);
    }
}

bool moveWithinFileSystem(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of copying.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    DWORD error = ::GetLastError();
    if (error == ERROR_NOT_SAME_DEVICE) return false;
    fail(error, "cannot move " + from.string() + " to " + to.string());
}

std::optional<ManifestEntry> digestOf(const std::filesystem::path& file)
{
    try {
        return readEntry(file, {});
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::optional<ManifestEntry> describeFile(const std::filesystem::path& file)
{
    try {
        HandleCloser in{openForReading(file, true)};
        if (in.handle == INVALID_HANDLE_VALUE) return std::nullopt;
        DigestBuilder digest;
        readAll(in.handle, file, [&](std::string_view piece) { digest.add(piece); });
        return digest.finish();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

ManifestEntry backupFile(const std::filesystem::path& file, const std::filesystem::path& backup, Flush)
{
    // A copy, not a second name: a second name shares the file's sharing state, so
    // while another program holds the file neither name could be removed or moved,
    // and an install that failed on the busy file could not be rolled back.
    return copyWhole(file, backup, std::nullopt);
}

void dropBackup(const std::filesystem::path&, const std::filesystem::path& backup)
{
    if (!::DeleteFileW(backup.c_str())) {
        DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            fail(error, "cannot remove " + backup.string());
    }
}

void restoreFile(const std::filesystem::path& backup, const std::filesystem::path& file,
                 const ManifestEntry& expected)
{
    if (!::MoveFileExW(backup.c_str(), file.c_str(), kReplace)) {
        DWORD error = ::GetLastError();
        if (error != ERROR_NOT_SAME_DEVICE) fail(error, "cannot put back " + file.string());
        copyWhole(backup, file, expected);
    }
    // Where `file` was still the same file as `backup`, the second name may stay.
    dropBackup(file, backup);
}

void syncFolder(const std::filesystem::path&)
{
    // Renames here are made with MOVEFILE_WRITE_THROUGH: they are on the disk
    // when they return, and Windows has no flush of a folder's entries.
}

void flushEntries(const std::vector<std::filesystem::path>& entries)
{
    for (const auto& entry : entries) {
        HandleCloser file{::CreateFileW(entry.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
        if (file.handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(file.handle))
            failLast("cannot flush " + entry.string());
    }
}

}  // namespace updater

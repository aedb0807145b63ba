#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>

namespace updater {
namespace {

constexpr int kBusyRetries = 15;
constexpr auto kBusyPause = std::chrono::milliseconds(200);

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

int retryingOpen(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    while ((fd = ::open(path, flags | O_CLOEXEC, mode)) < 0 && errno == EINTR) {}
    return fd;
}

void closeFd(int fd)
{
    if (fd >= 0) ::close(fd);
}

bool busy(int error)
{
    return error == EBUSY || error == ETXTBSY;
}

// A name beside `file` that no other file uses.
std::filesystem::path besideName(const std::filesystem::path& file)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return file.parent_path() / (file.filename().string() + std::string(kBesideMark) +
                                 std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000000));
}

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { closeFd(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string linkText(const std::filesystem::path& link)
{
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(link, ec);
    if (ec) fail(ec.value(), "cannot read " + link.string());
    return target.native();
}

// The most a read asks for at once: large reads keep the system calls few.
constexpr std::size_t kReadPiece = 1 << 20;

// Reads the open file `fd` (`source`) to its end, handing every piece to `take`.
void readAll(int fd, const std::filesystem::path& source, const std::function<void(std::string_view)>& take)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno, "cannot read " + source.string());
    // A small file needs no large buffer: one read more than its size finds its end.
    std::size_t size =
        std::min<std::size_t>(kReadPiece, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1);
    std::unique_ptr<char[]> buffer(new char[size]);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
        ssize_t n = ::read(fd, buffer.get(), size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno, "cannot read " + source.string());
        if (n == 0) break;
        take(std::string_view(buffer.get(), static_cast<size_t>(n)));
    }
}

// Reads the entry `source` itself to its end (a link as the text it points to),
// handing every piece to `sink`; returns its size and digest.
ManifestEntry readEntry(const std::filesystem::path& source,
                        const std::function<void(std::string_view)>& sink)
{
    DigestBuilder digest;
    auto take = [&](std::string_view piece) {
        digest.add(piece);
        if (sink) sink(piece);
    };
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) fail(errno, "cannot read " + source.string());
    if (S_ISLNK(st.st_mode)) {
        take(linkText(source));
        return digest.finish();
    }
    Fd in(retryingOpen(source.c_str(), O_RDONLY | O_NOFOLLOW));
    if (in.get() < 0) fail(errno, "cannot read " + source.string());
    readAll(in.get(), source, take);
    return digest.finish();
}

// Copies the entry `source` (a link as a link) into the new entry `target`,
// flushed; returns the digest of what it read.
ManifestEntry copyEntry(const std::filesystem::path& source, const std::filesystem::path& target)
{
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) fail(errno, "cannot read " + source.string());
    if (S_ISLNK(st.st_mode)) {
        ManifestEntry read = readEntry(source, {});
        std::error_code ec;
        std::filesystem::create_symlink(linkText(source), target, ec);
        if (ec) fail(ec.value(), "cannot create " + target.string());
        return read;
    }
    NewFile out(target);
    ManifestEntry read = readEntry(source, [&](std::string_view piece) { out.write(piece); });
    out.commit();
    copyPermissions(source, target);
    return read;
}

// Copies `source` over `target`, whole or not at all: `target` changes only once
// the copy beside it reads back as what was read of `source` and, when given,
// as `expected`.
ManifestEntry copyWhole(const std::filesystem::path& source, const std::filesystem::path& target,
                        const std::optional<ManifestEntry>& expected)
{
    std::filesystem::path temp = besideName(target);
    try {
        ManifestEntry read = copyEntry(source, temp);
        if ((expected && read != *expected) || digestOf(temp) != read)
            fail(EIO, "the copy of " + source.string() + " differs from it");
        if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno, "cannot create " + target.string());
        syncFolder(folderOf(target));
        return read;
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

}  // namespace

struct NewFile::Handle {
    int fd = -1;
    ~Handle() { closeFd(fd); }
};

NewFile::NewFile(const std::filesystem::path& file) : handle_(std::make_unique<Handle>()), file_(file)
{
    handle_->fd = retryingOpen(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (handle_->fd < 0) fail(errno, "cannot create " + file.string());
}

NewFile::NewFile(const std::filesystem::path& file, const std::function<void(std::string_view)>& existing)
    : handle_(std::make_unique<Handle>()), file_(file)
{
    handle_->fd = retryingOpen(file.c_str(), O_RDWR | O_NOFOLLOW);
    if (handle_->fd < 0) fail(errno, "cannot open " + file.string());
    struct stat st {};
    if (::fstat(handle_->fd, &st) != 0) fail(errno, "cannot open " + file.string());
    if (!S_ISREG(st.st_mode)) fail(EINVAL, "cannot continue " + file.string() + ": not a file");
    std::string buffer(1 << 16, '\0');
    for (;;) {
        ssize_t n = ::read(handle_->fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno, "cannot read " + file.string());
        if (n == 0) break;
        existing(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
}

NewFile::~NewFile() = default;

void NewFile::write(std::string_view bytes)
{
    if (handle_->fd < 0) fail(EBADF, "cannot write " + file_.string());
    while (!bytes.empty()) {
        ssize_t n = ::write(handle_->fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno, "cannot write " + file_.string());
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void NewFile::commit()
{
    if (handle_->fd < 0) fail(EBADF, "cannot write " + file_.string());
    int fd = handle_->fd;
    handle_->fd = -1;
    if (::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        fail(error, "cannot write " + file_.string());
    }
    if (::close(fd) != 0) fail(errno, "cannot write " + file_.string());
}

void NewFile::close()
{
    if (handle_->fd < 0) fail(EBADF, "cannot write " + file_.string());
    int fd = handle_->fd;
    handle_->fd = -1;
    if (::close(fd) != 0) fail(errno, "cannot write " + file_.string());
}

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes)
{
    std::filesystem::path temp = besideName(file);
    try {
        NewFile out(temp);
        out.write(bytes);
        out.commit();
        if (::rename(temp.c_str(), file.c_str()) != 0) fail(errno, "cannot replace " + file.string());
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    syncFolder(folderOf(file));
}

void copyPermissions(const std::filesystem::path& model, const std::filesystem::path& file)
{
    struct stat st {};
    // A link stands for no permissions of its own; the file keeps those it was made with.
    if (::lstat(model.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::chmod(file.c_str(), st.st_mode & 07777) != 0)
        fail(errno, "cannot set the permissions of " + file.string());
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to,
                 const std::function<void(const std::system_error&)>& onBusy, Flush flush)
{
    for (int attempt = 0;; ++attempt) {
        if (::rename(from.c_str(), to.c_str()) == 0) break;
        int error = errno;
        std::system_error failure(error, std::generic_category(), "cannot replace " + to.string());
        if (!busy(error) || attempt == kBusyRetries) throw failure;
        if (attempt == 0 && onBusy) onBusy(failure);
        std::this_thread::sleep_for(kBusyPause);
    }
    if (flush == Flush::now) syncFolder(folderOf(to));
}

bool moveWithinFileSystem(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno == EXDEV) return false;
    fail(errno, "cannot move " + from.string() + " to " + to.string());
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
        Fd in(retryingOpen(file.c_str(), O_RDONLY));
        if (in.get() < 0) return std::nullopt;
        DigestBuilder digest;
        readAll(in.get(), file, [&](std::string_view piece) { digest.add(piece); });
        return digest.finish();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

ManifestEntry backupFile(const std::filesystem::path& file, const std::filesystem::path& backup, Flush flush)
{
    // A second name for the same file costs no room and leaves `file` in place;
    // where the file system has no such names, a copy does.
    if (::link(file.c_str(), backup.c_str()) == 0) {
        try {
            if (flush == Flush::now) syncFolder(folderOf(backup));
            return readEntry(backup, {});
        } catch (...) {
            ::unlink(backup.c_str());
            throw;
        }
    }
    int error = errno;
    if (error != EXDEV && error != EPERM && error != EOPNOTSUPP && error != EMLINK)
        fail(error, "cannot keep a copy of " + file.string());
    return copyWhole(file, backup, std::nullopt);
}

void dropBackup(const std::filesystem::path&, const std::filesystem::path& backup)
{
    // backupFile left the file in its place; the failed rename changed nothing.
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) fail(errno, "cannot remove " + backup.string());
}

void restoreFile(const std::filesystem::path& backup, const std::filesystem::path& file,
                 const ManifestEntry& expected)
{
    // Where `file` is still the same file as `backup`, rename does nothing: the
    // second name then goes by itself.
    if (::rename(backup.c_str(), file.c_str()) != 0) {
        if (errno != EXDEV) fail(errno, "cannot put back " + file.string());
        copyWhole(backup, file, expected);
    }
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) fail(errno, "cannot remove " + backup.string());
    syncFolder(folderOf(file));
}

void syncFolder(const std::filesystem::path& folder)
{
    int fd = retryingOpen(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) fail(errno, "cannot open " + folder.string());
    int rc = ::fsync(fd);
    int error = errno;
    ::close(fd);
    // Some file systems cannot flush a folder; their renames are as durable as they get.
    if (rc != 0 && error != EINVAL && error != EROFS) fail(error, "cannot flush " + folder.string());
}

void flushEntries(const std::vector<std::filesystem::path>& entries)
{
    std::set<dev_t> flushed;
    for (const auto& entry : entries) {
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) fail(errno, "cannot flush " + entry.string());
        if (!flushed.insert(st.st_dev).second) continue;
        // The entry's folder stands for its file system: a link need not point into it.
        Fd folder(retryingOpen(folderOf(entry).c_str(), O_RDONLY | O_DIRECTORY));
        if (folder.get() < 0) fail(errno, "cannot open " + folderOf(entry).string());
        if (::syncfs(folder.get()) != 0) fail(errno, "cannot flush " + entry.string());
    }
}

}  // namespace updater

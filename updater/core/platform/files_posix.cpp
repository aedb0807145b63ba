#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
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
    return file.parent_path() / (file.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(random() % 1000000000));
}

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

void copyContent(const std::filesystem::path& source, const std::filesystem::path& target)
{
    int in = retryingOpen(source.c_str(), O_RDONLY | O_NOFOLLOW);
    if (in < 0) fail(errno, "cannot read " + source.string());
    try {
        NewFile out(target);
        std::string buffer(1 << 16, '\0');
        for (;;) {
            ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(errno, "cannot read " + source.string());
            if (n == 0) break;
            out.write(std::string_view(buffer.data(), static_cast<size_t>(n)));
        }
        out.commit();
        copyPermissions(source, target);
    } catch (...) {
        closeFd(in);
        throw;
    }
    closeFd(in);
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
                 const std::function<void(const std::system_error&)>& onBusy)
{
    for (int attempt = 0;; ++attempt) {
        if (::rename(from.c_str(), to.c_str()) == 0) break;
        int error = errno;
        std::system_error failure(error, std::generic_category(), "cannot replace " + to.string());
        if (!busy(error) || attempt == kBusyRetries) throw failure;
        if (attempt == 0 && onBusy) onBusy(failure);
        std::this_thread::sleep_for(kBusyPause);
    }
    syncFolder(folderOf(to));
}

void backupFile(const std::filesystem::path& file, const std::filesystem::path& backup)
{
    // A second name for the same file costs nothing and leaves `file` in place; where
    // the file system has no such names, a copy does.
    if (::link(file.c_str(), backup.c_str()) == 0) {
        syncFolder(folderOf(backup));
        return;
    }
    int error = errno;
    if (error != EXDEV && error != EPERM && error != EOPNOTSUPP && error != EMLINK)
        fail(error, "cannot keep a copy of " + file.string());
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) fail(errno, "cannot keep a copy of " + file.string());
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        std::filesystem::path target = std::filesystem::read_symlink(file, ec);
        if (ec) fail(ec.value(), "cannot keep a copy of " + file.string());
        std::filesystem::create_symlink(target, backup, ec);
        if (ec) fail(ec.value(), "cannot keep a copy of " + file.string());
    } else {
        copyContent(file, backup);
    }
    syncFolder(folderOf(backup));
}

void dropBackup(const std::filesystem::path&, const std::filesystem::path& backup)
{
    // backupFile left the file in its place; the failed rename changed nothing.
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) fail(errno, "cannot remove " + backup.string());
}

void restoreFile(const std::filesystem::path& backup, const std::filesystem::path& file)
{
    // Where `file` is still the same file as `backup`, rename does nothing: the
    // second name then goes by itself.
    if (::rename(backup.c_str(), file.c_str()) != 0) fail(errno, "cannot put back " + file.string());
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

}  // namespace updater

/*
 * Creates real file system faults for tests: a tmpfs with little or no room, an immutable file, a
 * mount over a path and a program file in use. The constructor sets a fault up and the destructor
 * takes it back. Mounts and flags need privileges, so ask available() first; without them the
 * constructors throw.
 */
#include "faults.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

std::string options(std::size_t bytes)
{
    return "size=" + std::to_string(bytes) + ",mode=0755";
}

// Reads errno, so it must be called right after the call that failed.
[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

bool setImmutable(const std::filesystem::path& file, bool on)
{
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a pipe.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // Changes one bit of the flags just read, so the file's other flags survive.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

Tmpfs::Tmpfs(std::filesystem::path dir, std::size_t bytes) : dir_(std::move(dir))
{
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options(bytes).c_str()) != 0)
        fail("mount tmpfs on " + dir_.string());
}

Tmpfs::~Tmpfs()
{
    ::umount2(dir_.c_str(), MNT_DETACH);
}

void Tmpfs::resize(std::size_t bytes)
{
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, options(bytes).c_str()) != 0)
        fail("remount tmpfs on " + dir_.string());
}

void Tmpfs::fill(const std::string& name) const
{
    int fd = ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("fill " + dir_.string());
    std::vector<char> zeros(4096, 0);
    // Writes until nothing more fits. A short write still counts as progress, and the next one
    // fails and ends the loop.
    while (::write(fd, zeros.data(), zeros.size()) > 0) {}
    ::close(fd);
}

bool Tmpfs::available()
{
    // Probed once per process. Both the mount and the flag are tried, so Immutable can rely on the
    // same answer.
    static const bool allowed = [] {
        char pattern[] = "/tmp/updater-fault-probe.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return false;
        bool ok = ::mount("tmpfs", pattern, "tmpfs", 0, "size=64k") == 0;
        if (ok) {
            std::string file = std::string(pattern) + "/probe";
            ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            ok = setImmutable(file, true) && setImmutable(file, false);
            ::umount2(pattern, MNT_DETACH);
        }
        ::rmdir(pattern);
        return ok;
    }();
    return allowed;
}

Immutable::Immutable(std::filesystem::path file) : file_(std::move(file))
{
    if (!setImmutable(file_, true)) fail("set the immutable flag on " + file_.string());
    set_ = true;
}

Immutable::~Immutable()
{
    release();
}

bool Immutable::available()
{
    return Tmpfs::available();
}

void Immutable::release()
{
    // Clears the flag at most once, so a test may release early and the destructor then does
    // nothing.
    if (set_) setImmutable(file_, false);
    set_ = false;
}

BindMount::BindMount(const std::filesystem::path& source, std::filesystem::path target)
    : target_(std::move(target))
{
    if (::mount(source.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) != 0)
        fail("bind mount over " + target_.string());
    mounted_ = true;
}

BindMount::~BindMount()
{
    release();
}

void BindMount::release()
{
    // MNT_DETACH takes the mount away even while files in it are open.
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
    mounted_ = false;
}

RunningProgram::RunningProgram(const std::filesystem::path& file)
{
    std::filesystem::copy_file("/bin/sleep", file, std::filesystem::copy_options::overwrite_existing);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execl(file.c_str(), "sleep", "120", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Until exec has happened the file is not yet in use.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        // The link names the new file only after exec. The wait is at most 500 times 10 ms, about
        // 5 seconds.
        if (std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec) == file) break;
        ::usleep(10000);
    }
}

RunningProgram::~RunningProgram()
{
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

bool RunningProgram::running() const
{
    return ::kill(pid_, 0) == 0;
}

#include "program_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace updater {
namespace {

void closeFd(int fd)
{
    if (fd >= 0) ::close(fd);
}

}  // namespace

void startProgram(const std::filesystem::path& program, const std::filesystem::path& workDir)
{
    // Everything the children need is made before fork: between fork and exec only
    // async-signal-safe calls are allowed (the updater runs threads).
    const std::string file = program.string();
    const std::string dir = workDir.string();
    char* const argv[] = {const_cast<char*>(file.c_str()), nullptr};
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot start " + file);

    // A middle child starts the program in a session of its own and ends at once,
    // so the program is nobody's child and never waits as a zombie on the updater.
    pid_t middle = ::fork();
    if (middle == 0) {
        ::setsid();
        pid_t child = ::fork();
        if (child == 0) {
            int error = 0;
            if (::chdir(dir.c_str()) == 0) ::execv(file.c_str(), argv);
            error = errno;
            (void)::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        if (child < 0) {
            int error = errno;
            (void)::write(report[1], &error, sizeof error);
        }
        ::_exit(0);
    }
    int forkError = middle < 0 ? errno : 0;
    closeFd(report[1]);
    if (middle > 0) {
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {}
    }
    // The pipe closes on a successful exec; an error number arrives otherwise.
    int error = forkError;
    if (error == 0) {
        ssize_t n;
        while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {}
        if (n != static_cast<ssize_t>(sizeof error)) error = 0;
    }
    closeFd(report[0]);
    if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start " + file);
}

}  // namespace updater

// An open file descriptor owned by a POSIX backend: closed when the owner ends, and closable on
// request with the result the transport interfaces report; and the wait for it to become ready.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace korvel::platform {

class posix_descriptor {
public:
    explicit posix_descriptor(int fd) : fd_(fd) {}
    ~posix_descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    posix_descriptor(const posix_descriptor&) = delete;
    posix_descriptor& operator=(const posix_descriptor&) = delete;

    int get() const { return fd_; }

    // False when the system refuses; the descriptor then stays open. EINTR leaves it closed.
    bool close()
    {
        if (::close(fd_) != 0 && errno != EINTR) return false;
        fd_ = -1;
        return true;
    }

private:
    int fd_;
};

enum class readiness { ready, timed_out, gone };

// Waits up to timeout_ms for the events. A hang-up or an error of the descriptor is the end, never
// a reason to try again: a device that was unplugged stays gone.
inline readiness wait_ready(int fd, short events, int timeout_ms)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return readiness::gone;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // A hang-up is no failed call: the caller's reason must not show an earlier errno.
            errno = 0;
            return readiness::gone;
        }
        return r == 0 ? readiness::timed_out : readiness::ready;
    }
}

}  // namespace korvel::platform

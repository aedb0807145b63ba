// An open file descriptor owned by a POSIX backend: closed when the owner ends, and closable on
// request with the result the transport interfaces report.
#pragma once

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

}  // namespace korvel::platform

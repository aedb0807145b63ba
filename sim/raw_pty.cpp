/*
 * Opens both ends of a pseudo-terminal, turns off echo and line editing on the slave so that bytes
 * pass unchanged, and reads back the speed a host has set there.
 */
#include "raw_pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace korvel::sim {

raw_pty::raw_pty()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        // No destructor runs for an object whose constructor throws, so each failure closes by
        // hand what is already open.
        if (master_ >= 0) ::close(master_);
        throw std::runtime_error("cannot create a pseudo-terminal");
    }
    path_ = ::ptsname(master_);
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        ::close(master_);
        throw std::runtime_error("cannot open " + path_);
    }
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
}

raw_pty::~raw_pty()
{
    ::close(slave_);
    ::close(master_);
}

uint32_t raw_pty::line_speed() const
{
    termios tio{};
    if (::tcgetattr(slave_, &tio) != 0) return 0;
    // The B constants are codes and need not equal the speed, hence the table; a speed outside it
    // reads as 0.
    switch (::cfgetospeed(&tio)) {
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        default:
            return 0;
    }
}

}  // namespace korvel::sim

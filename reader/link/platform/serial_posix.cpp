// Serial ports on POSIX systems: termios for the line, poll for the Windows-style time-outs.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "posix_descriptor.h"
#include "serial_port.h"
#include "system_error.h"

namespace korvel::platform {

namespace {

using clock = std::chrono::steady_clock;

std::optional<speed_t> speed_code(uint32_t baud)
{
    switch (baud) {
        case 50:
            return B50;
        case 75:
            return B75;
        case 110:
            return B110;
        case 134:
            return B134;
        case 150:
            return B150;
        case 200:
            return B200;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 1800:
            return B1800;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 500000:
            return B500000;
        case 576000:
            return B576000;
        case 921600:
            return B921600;
        case 1000000:
            return B1000000;
        default:
            return std::nullopt;
    }
}

int remaining_ms(clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

class posix_serial_port final : public serial_port {
public:
    explicit posix_serial_port(int fd) : fd_(fd) {}

    bool set_queue_sizes(uint32_t, uint32_t) override { return true; }  // the kernel's queues are fixed

    bool set_timeouts(const serial_timeouts& timeouts) override
    {
        timeouts_ = timeouts;
        return true;
    }

    bool get_timeouts(serial_timeouts& timeouts) override
    {
        timeouts = timeouts_;
        return true;
    }

    bool configure_line(uint32_t baud) override
    {
        const auto speed = speed_code(baud);
        termios tio{};
        if (!speed || ::tcgetattr(fd_.get(), &tio) != 0) return false;
        ::cfmakeraw(&tio);
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0) return false;
        if (::tcsetattr(fd_.get(), TCSANOW, &tio) != 0) return false;
        // Lines without modem control (ptys, some adapters) refuse this; that is not an error.
        int dtr = TIOCM_DTR;
        ::ioctl(fd_.get(), TIOCMBIC, &dtr);
        return true;
    }

    int32_t write(const uint8_t* bytes, uint32_t n) override
    {
        awaiting_answer_ = true;
        const auto deadline =
            clock::now() + std::chrono::milliseconds(timeouts_.write_total_constant +
                                                     uint64_t{timeouts_.write_total_multiplier} * n);
        uint32_t sent = 0;
        while (sent < n) {
            const ssize_t w = ::write(fd_.get(), bytes + sent, n - sent);
            if (w > 0) {
                sent += static_cast<uint32_t>(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR) {
                output_left_ = true;
                return -1;
            }
            const readiness ready = wait_ready(fd_.get(), POLLOUT, remaining_ms(deadline));
            if (ready == readiness::gone) {
                output_left_ = true;
                return -1;
            }
            if (ready == readiness::timed_out) break;
        }
        if (sent < n) output_left_ = true;
        return static_cast<int32_t>(sent);
    }

    int32_t read_some(uint8_t* buffer, uint32_t max) override
    {
        if (max == 0) return 0;
        const auto deadline =
            clock::now() + std::chrono::milliseconds(timeouts_.read_total_constant +
                                                     uint64_t{timeouts_.read_total_multiplier});
        // Right after a command the answer cannot be there yet: wait before the first read.
        if (awaiting_answer_) {
            awaiting_answer_ = false;
            if (const int32_t waited = wait_for_input(deadline); waited <= 0) return waited;
        }
        for (;;) {
            const ssize_t r = ::read(fd_.get(), buffer, max);
            if (r > 0) return static_cast<int32_t>(r);
            if (r < 0 && errno != EAGAIN && errno != EINTR) return -1;
            if (const int32_t waited = wait_for_input(deadline); waited <= 0) return waited;
        }
    }

    // Flushing a tty waits for the kernel's buffer work even when nothing is queued, which costs
    // more than the whole exchange on a fast line: flush only when something is there to discard.
    // Output can be left over only from a write that did not finish.
    bool purge() override
    {
        int input = 0;
        if (!output_left_ && ::ioctl(fd_.get(), FIONREAD, &input) == 0 && input == 0) return true;
        output_left_ = false;
        return ::tcflush(fd_.get(), TCIOFLUSH) == 0;
    }

    bool close() override { return fd_.close(); }

private:
    // 1 when input is there to read, 0 when the deadline passed first, -1 when the line is gone.
    int32_t wait_for_input(clock::time_point deadline) const
    {
        const int left = remaining_ms(deadline);
        if (left == 0) return 0;
        switch (wait_ready(fd_.get(), POLLIN, left)) {
            case readiness::ready:
                return 1;
            case readiness::timed_out:
                return 0;
            case readiness::gone:
                break;
        }
        return -1;
    }

    posix_descriptor fd_;
    serial_timeouts timeouts_;
    bool awaiting_answer_ = false;  // a write happened and nothing has been read since
    bool output_left_ = true;       // output may still be queued: the next purge flushes it
};

// \\.\COM<n> (or COM<n>) is looked up in KORVEL_COM<n>, else taken as /dev/ttyS<n-1>; any other
// name is a device path.
std::string resolve_device_name(const std::string& name)
{
    std::string rest = name;
    if (rest.rfind("\\\\.\\", 0) == 0) rest = rest.substr(4);
    if (rest.size() > 3 && (rest.rfind("COM", 0) == 0 || rest.rfind("com", 0) == 0) &&
        rest.find_first_not_of("0123456789", 3) == std::string::npos) {
        const std::string number = rest.substr(3);
        if (const char* mapped = std::getenv(("KORVEL_COM" + number).c_str()); mapped && *mapped)
            return mapped;
        const long n = std::strtol(number.c_str(), nullptr, 10);
        return "/dev/ttyS" + std::to_string(n - 1);
    }
    return name;
}

}  // namespace

std::unique_ptr<serial_port> open_serial_port(const std::string& device_name, open_failure& why)
{
    const std::string path = resolve_device_name(device_name);
    const auto refuse = [&](int32_t error, std::string message) {
        why = {path, std::move(message), error};
        return nullptr;
    };
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return refuse(error, system_message(error));
    }
    auto port = std::make_unique<posix_serial_port>(fd);
    // No sharing: a lock that holds for every user, root included.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        return refuse(error, error == EWOULDBLOCK ? "in use by another program" : system_message(error));
    }
    if (!::isatty(fd)) return refuse(0, "not a serial device");
    return port;
}

}  // namespace korvel::platform

// The virtual reader's transports: a pseudo-terminal for the serial path and a Unix socket for
// the virtual USB path. Each runs its own thread until it is destroyed.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "sim/virtual_reader.h"

namespace korvel::sim {

// A pipe whose read end wakes a poll loop when the owner wants it to stop.
class stop_signal {
public:
    stop_signal();
    ~stop_signal();
    void raise();
    int fd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
};

class pty_transport {
public:
    explicit pty_transport(virtual_reader& reader);
    ~pty_transport();
    pty_transport(const pty_transport&) = delete;
    pty_transport& operator=(const pty_transport&) = delete;
    // The device path a serial port opens (the slave side).
    const std::string& device_path() const { return path_; }
    // The line speed the host set, in bits per second (0 when unknown).
    uint32_t line_speed() const;

private:
    void run();
    void send(const transmission& t);

    virtual_reader& reader_;
    int master_ = -1;
    int slave_ = -1;  // kept open so that the master never sees the line hang up
    std::string path_;
    stop_signal stop_;
    std::thread thread_;
};

class usb_transport {
public:
    // Listens on a Unix socket at socket_path (replaced if it exists).
    usb_transport(virtual_reader& reader, std::string socket_path);
    ~usb_transport();
    usb_transport(const usb_transport&) = delete;
    usb_transport& operator=(const usb_transport&) = delete;
    const std::string& socket_path() const { return path_; }

private:
    void run();

    virtual_reader& reader_;
    std::string path_;
    int listener_ = -1;
    stop_signal stop_;
    std::thread thread_;
};

}  // namespace korvel::sim

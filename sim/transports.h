// The virtual reader's transports: a pseudo-terminal for the serial path (POSIX only) and a Unix
// socket or TCP for the virtual USB path. Each runs its own thread until it is destroyed.
#pragma once

#include <string>
#include <thread>

#ifndef _WIN32
#  include "raw_pty.h"
#endif
#include "socket_io.h"
#include "virtual_reader.h"

namespace korvel::sim {

// A connected socket pair whose reading end wakes a wait loop when the owner wants it to stop.
class stop_signal {
public:
    stop_signal();
    void raise();
    native_socket fd() const { return ends_.first.get(); }

private:
    std::pair<owned_socket, owned_socket> ends_;
};

#ifndef _WIN32
class pty_transport {
public:
    explicit pty_transport(virtual_reader& reader);
    ~pty_transport();
    pty_transport(const pty_transport&) = delete;
    pty_transport& operator=(const pty_transport&) = delete;
    // The device path a serial port opens (the slave side).
    const std::string& device_path() const { return pty_.path(); }
    // The line speed the host set, in bits per second (0 when unknown).
    uint32_t line_speed() const { return pty_.line_speed(); }

private:
    void run();
    void send(const transmission& t);

    virtual_reader& reader_;
    raw_pty pty_;
    stop_signal stop_;
    std::thread thread_;
};

#endif

class usb_transport {
public:
    // Listens at `address`: tcp:HOST:PORT (port 0 takes a free one), or a Unix socket path
    // (replaced if it exists; POSIX only). Throws std::runtime_error when it cannot.
    usb_transport(virtual_reader& reader, const std::string& address);
    ~usb_transport();
    usb_transport(const usb_transport&) = delete;
    usb_transport& operator=(const usb_transport&) = delete;
    // What a host puts in KORVEL_VIRTUAL_USB to reach this reader (for TCP, with the bound port).
    const std::string& address() const { return address_; }

private:
    void run();

    virtual_reader& reader_;
    std::string address_;
    std::string unix_path_;  // removed again at the end
    owned_socket listener_;
    stop_signal stop_;
    std::thread thread_;
};

}  // namespace korvel::sim

// Sockets for the virtual reader's transports and its test helpers, with a POSIX and a Winsock
// half: listening on a Unix socket (POSIX) or on TCP, accepting, waiting, sending and receiving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "virtual_usb.h"

namespace korvel::sim {

#ifdef _WIN32
using native_socket = std::uintptr_t;  // a Winsock SOCKET
#else
using native_socket = int;
#endif
inline constexpr native_socket no_socket = static_cast<native_socket>(-1);

// A socket closed when its owner ends.
class owned_socket {
public:
    owned_socket() = default;
    explicit owned_socket(native_socket s) : socket_(s) {}
    ~owned_socket();
    owned_socket(owned_socket&& other) noexcept : socket_(std::exchange(other.socket_, no_socket)) {}
    owned_socket& operator=(owned_socket&& other) noexcept;
    owned_socket(const owned_socket&) = delete;
    owned_socket& operator=(const owned_socket&) = delete;

    native_socket get() const { return socket_; }
    bool valid() const { return socket_ != no_socket; }

private:
    native_socket socket_ = no_socket;
};

// Listens on a Unix socket at `path`, replacing a file there; throws std::runtime_error when it
// cannot (always on Windows).
owned_socket listen_unix(const std::string& path);
// Listens on TCP; port 0 takes a free one. Returns the socket and the port it is bound to;
// throws std::runtime_error when it cannot.
std::pair<owned_socket, uint16_t> listen_tcp(const virtual_usb::tcp_endpoint& endpoint);
// A client connection to a TCP endpoint; not valid() when it cannot be made.
owned_socket connect_tcp(const virtual_usb::tcp_endpoint& endpoint);
// The next connection of a listener, with Nagle's delay off on TCP; not valid() on failure.
owned_socket accept_connection(native_socket listener);
// Two connected sockets (a wake-up line between threads).
std::pair<owned_socket, owned_socket> socket_pair();

struct socket_wait {
    native_socket socket = no_socket;
    bool ready = false;  // readable, or hung up
};
// Waits until a socket is ready or timeout_ms passes (-1: no limit). False on a system error.
bool wait_readable(std::vector<socket_wait>& sockets, int timeout_ms);

bool send_all(native_socket s, const uint8_t* data, std::size_t n);
// Bytes received (at least 1), 0 when the peer closed, -1 on an error.
long receive_some(native_socket s, uint8_t* data, std::size_t n);

// The text a client puts in KORVEL_VIRTUAL_USB for a TCP endpoint.
inline std::string tcp_address(const std::string& host, uint16_t port)
{
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(virtual_usb::tcp_prefix) + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace korvel::sim

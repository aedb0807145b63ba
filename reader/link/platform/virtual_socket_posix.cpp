// The virtual reader's connection on POSIX: a Unix socket, or TCP.
#include "virtual_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "virtual_usb.h"

namespace korvel::platform {

namespace {

// Returns a connected descriptor, or -1 with nothing left open. An empty path, or one with no room
// for its end zero in sun_path, is refused rather than cut, as a cut path would name another
// socket.
int connect_unix(const std::string& path)
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Close-on-exec keeps programs the host starts from inheriting the connection.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct addrinfo_deleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// The first address of the host that accepts a connection; Nagle's delay is off, as every
// message waits for its answer.
int connect_tcp(const std::string& host_port)
{
    const auto endpoint = virtual_usb::parse_tcp_endpoint(host_port);
    if (!endpoint || endpoint->port == 0) return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(endpoint->host.c_str(), std::to_string(endpoint->port).c_str(), &hints, &found) != 0)
        return -1;
    // Owns the list from here on, so that every return below frees it.
    const std::unique_ptr<addrinfo, addrinfo_deleter> list(found);
    // A host may have both IPv6 and IPv4 addresses; one that fails at any step is closed and the
    // next is tried.
    for (const addrinfo* a = list.get(); a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 &&
            ::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            return fd;
        ::close(fd);
    }
    return -1;
}

}  // namespace

// Both helpers report failure as -1, which equals invalid, so a failed connection becomes an
// object that is not valid().
virtual_socket virtual_socket::connect(const std::string& address)
{
    if (address.starts_with(virtual_usb::tcp_prefix))
        return virtual_socket(connect_tcp(address.substr(virtual_usb::tcp_prefix.size())));
    return virtual_socket(connect_unix(address));
}

virtual_socket::~virtual_socket()
{
    if (valid()) ::close(static_cast<int>(handle_));
}

virtual_socket::virtual_socket(virtual_socket&& other) noexcept : handle_(other.handle_)
{
    // The source gives up the descriptor, so that only one destructor closes it.
    other.handle_ = invalid;
}

virtual_socket& virtual_socket::operator=(virtual_socket&& other) noexcept
{
    // Without this check, self-assignment would close the descriptor and then lose it.
    if (this != &other) {
        if (valid()) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = invalid;
    }
    return *this;
}

bool virtual_socket::send_all(const uint8_t* data, std::size_t n)
{
    while (n > 0) {
        // Without MSG_NOSIGNAL, writing to a connection the reader has closed would raise SIGPIPE,
        // which by default ends the host process.
        const ssize_t w = ::send(static_cast<int>(handle_), data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        // A send may take only part: if 6 of 10 bytes go out, the next one starts at byte 6 with 4
        // left.
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool virtual_socket::receive_all(uint8_t* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(static_cast<int>(handle_), data, n, 0);
        if (r < 0 && errno == EINTR) continue;
        // Zero means the other end closed the connection; bytes received before that stay in the
        // caller's buffer although the result is false.
        if (r <= 0) return false;
        data += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// EINTR leaves the descriptor closed.
bool virtual_socket::close()
{
    if (::close(static_cast<int>(handle_)) != 0 && errno != EINTR) return false;
    // Keeps the destructor from closing the same number again, which may by then belong to another
    // file.
    handle_ = invalid;
    return true;
}

}  // namespace korvel::platform

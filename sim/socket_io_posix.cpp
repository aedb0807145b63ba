/*
 * Implements the socket helpers on POSIX calls. Host names are resolved to a list of addresses,
 * and listening or connecting takes the first one that works. Sockets are held by owned_socket
 * from the moment they are made, so an early return, a continue or a throw closes them. Calls
 * interrupted by a signal are not treated as errors in waiting, sending or receiving.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "socket_io.h"

namespace korvel::sim {

namespace {

struct addrinfo_deleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using addrinfo_list = std::unique_ptr<addrinfo, addrinfo_deleter>;

addrinfo_list resolve(const virtual_usb::tcp_endpoint& endpoint, bool passive)
{
    addrinfo hints{};
    // Both IPv4 and IPv6 addresses may come back, which is why the callers walk a list and take
    // family and protocol from each entry.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    if (::getaddrinfo(endpoint.host.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found) != 0)
        return {};
    return addrinfo_list(found);
}

void no_delay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

owned_socket::~owned_socket()
{
    if (valid()) ::close(socket_);
}

owned_socket& owned_socket::operator=(owned_socket&& other) noexcept
{
    // Without this test a move onto itself would close the socket and then keep its dead number.
    if (this != &other) {
        if (valid()) ::close(socket_);
        socket_ = std::exchange(other.socket_, no_socket);
    }
    return *this;
}

owned_socket listen_unix(const std::string& path)
{
    sockaddr_un address{};
    // The path needs room for its closing zero byte: with a sun_path of 108 bytes, as on Linux,
    // 107 characters are the longest that pass.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    owned_socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid() || ::bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.get(), 8) != 0)
        throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
    return s;
}

std::pair<owned_socket, uint16_t> listen_tcp(const virtual_usb::tcp_endpoint& endpoint)
{
    const auto list = resolve(endpoint, true);
    for (const addrinfo* a = list.get(); a; a = a->ai_next) {
        owned_socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        const int on = 1;
        // SO_REUSEADDR lets a restarted program bind a port whose old connections are still in
        // TIME_WAIT. An address that fails any of these steps is left for the next in the list.
        if (!s.valid() || ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(s.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(s.get(), 8) != 0)
            continue;
        // Asked for after binding, because with port 0 the system picks the number only then.
        // sockaddr_storage is large enough for either family, and ss_family tells which one to
        // read.
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) continue;
        const uint16_t port = bound.ss_family == AF_INET6
                                  ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                  : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        return {std::move(s), port};
    }
    throw std::runtime_error("cannot listen on TCP " + tcp_address(endpoint.host, endpoint.port));
}

owned_socket connect_tcp(const virtual_usb::tcp_endpoint& endpoint)
{
    const auto list = resolve(endpoint, false);
    for (const addrinfo* a = list.get(); a; a = a->ai_next) {
        owned_socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        // A failed attempt closes its socket at the end of the pass; the next address needs a new
        // one, perhaps of another family.
        if (!s.valid() || ::connect(s.get(), a->ai_addr, a->ai_addrlen) != 0) continue;
        no_delay(s.get());
        return s;
    }
    return {};
}

owned_socket accept_connection(native_socket listener)
{
    owned_socket s(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (s.valid()) no_delay(s.get());  // refused harmlessly by a Unix socket
    return s;
}

std::pair<owned_socket, owned_socket> socket_pair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair");
    return {owned_socket(fds[0]), owned_socket(fds[1])};
}

bool wait_readable(std::vector<socket_wait>& sockets, int timeout_ms)
{
    std::vector<pollfd> fds;
    for (const auto& s : sockets) fds.push_back({s.socket, POLLIN, 0});
    const int r = ::poll(fds.data(), fds.size(), timeout_ms);
    // An interrupted wait counts as one that found nothing: the ready flags stay as the caller set
    // them, so they should start out false.
    if (r < 0) return errno == EINTR;
    // fds was filled in the order of sockets, so equal indexes belong together. POLLHUP and
    // POLLERR count as ready so that the caller goes on to receive and learns of the end there.
    for (std::size_t i = 0; i < sockets.size(); ++i)
        sockets[i].ready = fds[i].revents & (POLLIN | POLLHUP | POLLERR);
    return true;
}

bool send_all(native_socket s, const uint8_t* data, std::size_t n)
{
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would by default end the whole program. A short write moves data on and the loop sends
        // the remainder.
        const ssize_t w = ::send(s, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

long receive_some(native_socket s, uint8_t* data, std::size_t n)
{
    for (;;) {
        const ssize_t r = ::recv(s, data, n, 0);
        if (r < 0 && errno == EINTR) continue;
        return static_cast<long>(r);
    }
}

}  // namespace korvel::sim

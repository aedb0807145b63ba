/*
 * Implements the same socket helpers on Winsock. Name resolution starts Winsock, and both
 * listening and connecting on TCP resolve first, so no socket is created before it is up. As there
 * is no socketpair, the wake-up pair is built from a listener, a client and an accepted connection
 * on the loopback address. Unix sockets are refused with an exception.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <stdexcept>

#include "socket_io.h"

namespace korvel::sim {

namespace {

// Winsock is started once for the program and stays up until it ends.
void start_winsock()
{
    // A local static is initialised once even when several threads arrive together. A failed start
    // is remembered too, so each later call throws as well.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("Winsock cannot start");
}

struct addrinfo_deleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using addrinfo_list = std::unique_ptr<addrinfo, addrinfo_deleter>;

addrinfo_list resolve(const virtual_usb::tcp_endpoint& endpoint, bool passive)
{
    // Must come before getaddrinfo, which fails until WSAStartup has succeeded.
    start_winsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    if (::getaddrinfo(endpoint.host.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found) != 0)
        return {};
    return addrinfo_list(found);
}

void no_delay(SOCKET s)
{
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Returns 0 for failure, which cannot be mistaken for a result, since a bound TCP socket has a
// nonzero port.
uint16_t bound_port(SOCKET s)
{
    sockaddr_storage bound{};
    int length = sizeof bound;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

}  // namespace

owned_socket::~owned_socket()
{
    if (valid()) ::closesocket(socket_);
}

owned_socket& owned_socket::operator=(owned_socket&& other) noexcept
{
    // A move onto itself must not close the socket it is about to keep.
    if (this != &other) {
        if (valid()) ::closesocket(socket_);
        socket_ = std::exchange(other.socket_, no_socket);
    }
    return *this;
}

owned_socket listen_unix(const std::string& path)
{
    throw std::runtime_error("no Unix socket on Windows (" + path + "): use tcp:HOST:PORT");
}

std::pair<owned_socket, uint16_t> listen_tcp(const virtual_usb::tcp_endpoint& endpoint)
{
    const auto list = resolve(endpoint, true);
    for (const addrinfo* a = list.get(); a; a = a->ai_next) {
        owned_socket s(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        // SO_REUSEADDR is not set here as in the POSIX half: on Windows it would let another
        // socket bind a port that is already in use.
        if (!s.valid() || ::bind(s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 ||
            ::listen(s.get(), 8) != 0)
            continue;
        const uint16_t port = bound_port(s.get());
        // A socket whose port cannot be read is dropped and the next address tried, as the caller
        // could not tell a client where to connect.
        if (port != 0) return {std::move(s), port};
    }
    throw std::runtime_error("cannot listen on TCP " + tcp_address(endpoint.host, endpoint.port));
}

owned_socket connect_tcp(const virtual_usb::tcp_endpoint& endpoint)
{
    const auto list = resolve(endpoint, false);
    for (const addrinfo* a = list.get(); a; a = a->ai_next) {
        owned_socket s(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (!s.valid() || ::connect(s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) continue;
        no_delay(s.get());
        return s;
    }
    return {};
}

owned_socket accept_connection(native_socket listener)
{
    owned_socket s(::accept(listener, nullptr, nullptr));
    if (s.valid()) no_delay(s.get());
    return s;
}

// Winsock has no socketpair: a loopback listener hands one over.
std::pair<owned_socket, owned_socket> socket_pair()
{
    auto [listener, port] = listen_tcp({"127.0.0.1", 0});
    // One thread can do both halves: the system completes the connection from the listener's
    // backlog, so connect returns before accept is called.
    owned_socket client = connect_tcp({"127.0.0.1", port});
    owned_socket server = accept_connection(listener.get());
    if (!client.valid() || !server.valid()) throw std::runtime_error("cannot make a loopback socket pair");
    // The listener closes on return, while the two connected sockets live on without it. Data can
    // flow either way, so either end may serve as the reading one.
    return {std::move(client), std::move(server)};
}

bool wait_readable(std::vector<socket_wait>& sockets, int timeout_ms)
{
    std::vector<WSAPOLLFD> fds;
    for (const auto& s : sockets) fds.push_back({static_cast<SOCKET>(s.socket), POLLRDNORM, 0});
    if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms) == SOCKET_ERROR) return false;
    // Entries match by index, as fds was filled in the order of sockets. A hang-up or an error
    // counts as ready, so that the next receive reports it.
    for (std::size_t i = 0; i < sockets.size(); ++i)
        sockets[i].ready = fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR);
    return true;
}

bool send_all(native_socket s, const uint8_t* data, std::size_t n)
{
    while (n > 0) {
        // Winsock takes the length as an int, so a larger size_t must not be cast directly: 100000
        // bytes go as 65536 and then 34464.
        const int chunk = n > 65536 ? 65536 : static_cast<int>(n);
        const int w = ::send(s, reinterpret_cast<const char*>(data), chunk, 0);
        // SOCKET_ERROR is -1, so this one test covers it along with a send that made no progress.
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

long receive_some(native_socket s, uint8_t* data, std::size_t n)
{
    // Capping the request loses nothing: bytes beyond it stay in the socket for the next call.
    const int chunk = n > 65536 ? 65536 : static_cast<int>(n);
    const int r = ::recv(s, reinterpret_cast<char*>(data), chunk, 0);
    return r == SOCKET_ERROR ? -1 : r;
}

}  // namespace korvel::sim

// The virtual reader's connection on Windows: TCP through Winsock. Each connection holds its own
// Winsock start-up, so that the library never starts or ends Winsock for its host program.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

#include "virtual_socket.h"
#include "virtual_usb.h"

namespace korvel::platform {

namespace {

struct addrinfo_deleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// The first address of the host that accepts a connection; Nagle's delay is off, as every
// message waits for its answer.
SOCKET connect_tcp(const std::string& host_port)
{
    const auto endpoint = virtual_usb::parse_tcp_endpoint(host_port);
    if (!endpoint || endpoint->port == 0) return INVALID_SOCKET;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(endpoint->host.c_str(), std::to_string(endpoint->port).c_str(), &hints, &found) != 0)
        return INVALID_SOCKET;
    const std::unique_ptr<addrinfo, addrinfo_deleter> list(found);
    for (const addrinfo* a = list.get(); a; a = a->ai_next) {
        const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) continue;
        const BOOL on = TRUE;
        if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) == 0 &&
            ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0)
            return s;
        ::closesocket(s);
    }
    return INVALID_SOCKET;
}

}  // namespace

// Only TCP: Windows has no Unix socket path to name here.
virtual_socket virtual_socket::connect(const std::string& address)
{
    if (!address.starts_with(virtual_usb::tcp_prefix)) return {};
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return {};
    const SOCKET s = connect_tcp(address.substr(virtual_usb::tcp_prefix.size()));
    if (s == INVALID_SOCKET) {
        ::WSACleanup();
        return {};
    }
    return virtual_socket(static_cast<std::intptr_t>(s));
}

virtual_socket::~virtual_socket()
{
    if (!valid()) return;
    ::closesocket(static_cast<SOCKET>(handle_));
    ::WSACleanup();
}

virtual_socket::virtual_socket(virtual_socket&& other) noexcept : handle_(other.handle_)
{
    other.handle_ = invalid;
}

virtual_socket& virtual_socket::operator=(virtual_socket&& other) noexcept
{
    if (this != &other) {
        this->~virtual_socket();
        handle_ = other.handle_;
        other.handle_ = invalid;
    }
    return *this;
}

bool virtual_socket::send_all(const uint8_t* data, std::size_t n)
{
    while (n > 0) {
        const int chunk = n > 65536 ? 65536 : static_cast<int>(n);
        const int w = ::send(static_cast<SOCKET>(handle_), reinterpret_cast<const char*>(data), chunk, 0);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool virtual_socket::receive_all(uint8_t* data, std::size_t n)
{
    while (n > 0) {
        const int chunk = n > 65536 ? 65536 : static_cast<int>(n);
        const int r = ::recv(static_cast<SOCKET>(handle_), reinterpret_cast<char*>(data), chunk, 0);
        if (r <= 0) return false;
        data += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool virtual_socket::close()
{
    if (::closesocket(static_cast<SOCKET>(handle_)) != 0) return false;
    handle_ = invalid;
    ::WSACleanup();
    return true;
}

}  // namespace korvel::platform

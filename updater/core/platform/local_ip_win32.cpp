/*
 * Makes the same lookup inside a Winsock session that lasts for one call: a local object starts
 * the library, and its destructor releases it on every return path.
 */
#include "local_ip.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <cstdio>

namespace updater {
namespace {

struct SocketLibrary {
    bool started = false;
    SocketLibrary()
    {
        WSADATA data;
        started = ::WSAStartup(MAKEWORD(2, 0), &data) == 0;
    }
    ~SocketLibrary()
    {
        // WSACleanup may only balance a WSAStartup that succeeded.
        if (started) ::WSACleanup();
    }
};

}  // namespace

bool GetLocalIP(std::string& address)
{
    SocketLibrary library;
    if (!library.started) return false;
    std::array<char, 64> host{};
    if (::gethostname(host.data(), static_cast<int>(host.size() - 1)) != 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.data(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // The address is in network byte order, so reading it byte by byte gives the dotted order on
    // any processor: 127, 0, 0, 1.
    const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr);
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    ::freeaddrinfo(found);
    address = text.data();
    return true;
}

}  // namespace updater

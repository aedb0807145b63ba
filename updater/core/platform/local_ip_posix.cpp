/*
 * Resolves the machine's own host name and writes the first IPv4 result as dotted text, assigning
 * the caller's string only once every step has succeeded.
 */
#include "local_ip.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>

namespace updater {

bool GetLocalIP(std::string& address)
{
    std::array<char, 64> host{};
    // Holding back the last zero byte keeps the name terminated even if gethostname fills the
    // whole length it is given.
    if (gethostname(host.data(), host.size() - 1) != 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.data(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr);
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    address = text.data();
    return true;
}

}  // namespace updater

// The pty relay for the Windows test programs under Wine (tests/support/pty_relay_protocol.h):
// runs natively, gives each connection a fresh pseudo-terminal, points the Wine prefix's COM
// ports at it on request ($WINEPREFIX/dosdevices/com<n>) and passes the line's bytes both ways.
// Prints "relay <port>" once it listens on 127.0.0.1, then serves until it is terminated.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <stdexcept>
#include <string>

#include "sim/raw_pty.h"
#include "sim/socket_io.h"
#include "tests/support/pty_relay_protocol.h"

namespace {

using namespace korvel;
namespace relay = korvel::test::relay;
namespace fs = std::filesystem;

// One connection and its pty; the slave stays open here too, so that the master never sees the
// line hang up while the library has its port closed.
struct line {
    sim::owned_socket socket;
    sim::raw_pty pty;
    relay::message_buffer inbox;

    explicit line(sim::owned_socket s) : socket(std::move(s)) {}
};

// Replaces the link in one step, so that the prefix never lacks the port.
bool point_com_at(const std::string& com, const std::string& target)
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (!prefix || com.empty() || com.find_first_not_of("0123456789") != std::string::npos) return false;
    const fs::path link = fs::path(prefix) / "dosdevices" / ("com" + com);
    const fs::path temporary = link.string() + ".new";
    std::error_code error;
    fs::remove(temporary, error);
    fs::create_symlink(target, temporary, error);
    if (!error) fs::rename(temporary, link, error);
    return !error;
}

bool write_all(int fd, const std::vector<uint8_t>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) return false;
        sent += static_cast<std::size_t>(w);
    }
    return true;
}

bool reply(line& l, uint8_t type, const std::vector<uint8_t>& payload)
{
    const auto bytes = relay::encode(type, payload);
    return sim::send_all(l.socket.get(), bytes.data(), bytes.size());
}

bool handle(line& l, const relay::received& m)
{
    switch (m.type) {
        case relay::data:
            return write_all(l.pty.master(), m.payload);
        case relay::speed:
            return reply(l, relay::speed, relay::u32_bytes(l.pty.line_speed()));
        case relay::map: {
            const std::string com(m.payload.begin(), m.payload.end());
            const bool unmap = !com.empty() && com[0] == '-';
            const bool done =
                point_com_at(unmap ? com.substr(1) : com, unmap ? "/nonexistent/korvel-com" : l.pty.path());
            return reply(l, relay::map, {static_cast<uint8_t>(done ? 1 : 0)});
        }
        default:
            return false;
    }
}

// False when the connection ended.
bool from_test(line& l)
{
    uint8_t buffer[4096];
    const long n = sim::receive_some(l.socket.get(), buffer, sizeof buffer);
    if (n <= 0) return false;
    l.inbox.add(buffer, static_cast<std::size_t>(n));
    while (auto m = l.inbox.next())
        if (!handle(l, *m)) return false;
    return true;
}

bool from_line(line& l)
{
    uint8_t buffer[4096];
    const ssize_t n = ::read(l.pty.master(), buffer, sizeof buffer);
    if (n <= 0) return true;
    return reply(l, relay::data, {buffer, buffer + n});
}

}  // namespace

int main()
{
    try {
        auto [listener, port] = sim::listen_tcp({"127.0.0.1", 0});
        std::printf("relay %u\n", port);
        std::fflush(stdout);
        std::list<line> lines;
        for (;;) {
            std::vector<pollfd> fds = {{listener.get(), POLLIN, 0}};
            for (auto& l : lines) {
                fds.push_back({l.socket.get(), POLLIN, 0});
                fds.push_back({l.pty.master(), POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error("poll failed");
            }
            std::size_t i = 1;
            for (auto it = lines.begin(); it != lines.end(); i += 2) {
                const bool alive = (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)) || from_test(*it)) &&
                                   (!(fds[i + 1].revents & POLLIN) || from_line(*it));
                it = alive ? std::next(it) : lines.erase(it);
            }
            if (fds[0].revents & POLLIN) {
                if (auto s = sim::accept_connection(listener.get()); s.valid())
                    lines.emplace_back(std::move(s));
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pty_relay: %s\n", e.what());
        return 1;
    }
}

/*
 * Serves the virtual reader on the master side of a pseudo-terminal. One thread waits for the line
 * and for the stop signal, feeds each byte to a frame assembler, and writes the answer to a
 * complete command before it looks at the next byte.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "transports.h"

namespace korvel::sim {

namespace {

void write_all(int fd, const std::vector<uint8_t>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) return;
        sent += static_cast<std::size_t>(w);
    }
}

}  // namespace

pty_transport::pty_transport(virtual_reader& reader) : reader_(reader)
{
    // Started in the body, when pty_ and stop_ already exist for run() to use.
    thread_ = std::thread([this] { run(); });
}

pty_transport::~pty_transport()
{
    stop_.raise();
    thread_.join();
}

void pty_transport::send(const transmission& t)
{
    // A pause is interrupted by the stop signal so that a test never waits for it at exit.
    auto pause = [&] {
        pollfd p{stop_.fd(), POLLIN, 0};
        // Only 0 means the pause ran its full time; a raised stop signal gives 1, and the
        // remaining characters are dropped.
        return ::poll(&p, 1, static_cast<int>(t.pause_ms)) == 0;
    };
    write_all(pty_.master(), t.first);
    if (!t.rest.empty()) {
        if (!pause()) return;
        write_all(pty_.master(), t.rest);
    }
    if (!t.after.empty()) {
        if (!pause()) return;
        write_all(pty_.master(), t.after);
        reader_.note_late_characters(t.after.size());
    }
}

void pty_transport::run()
{
    frame_assembler assembler;
    uint8_t buffer[4096];
    for (;;) {
        pollfd p[2] = {{pty_.master(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) {
            // Nobody has the line open: wait instead of spinning on the hang-up.
            ::poll(&p[1], 1, 10);
            continue;
        }
        // One read may hold part of a frame or several frames; the assembler lives outside the
        // loop and carries a partial frame over to the next read.
        const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
        if (n <= 0) continue;
        for (ssize_t i = 0; i < n; ++i) {
            if (auto c = assembler.feed(buffer[i])) send(reader_.process(*c));
        }
        if (auto stray = assembler.take_stray(); !stray.empty()) reader_.record_stray(stray);
    }
}

}  // namespace korvel::sim

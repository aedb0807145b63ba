// The virtual reader for the Windows tests, run natively beside Wine: two ptys (the Wine prefix
// maps COM ports to them) and a line protocol on a 127.0.0.1 TCP port through which the tests,
// running under Wine, set up the reader and read what it received. One request line, one answer
// line ("ok", "error <why>" or the data asked for):
//   reset                                  forget the received frames and pending faults
//   fault <kind> [status] [split] [pause]  the next answer carries the fault (sim/frame_codec.h)
//   card <section> <key> <value>           one card-file line for a card module
//   frames                                 the frames received since reset, hex, space-separated
//   stray                                  bytes received outside frames, hex
//   speed <pty>                            the line speed the host set on pty 0 or 1
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/card_file.h"
#include "sim/transports.h"

namespace {

using namespace korvel::sim;

constexpr int pty_count = 2;

std::string hex_of(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

const std::map<std::string, fault_kind>& fault_names()
{
    static const std::map<std::string, fault_kind> names = {
        {"no_answer", fault_kind::no_answer},
        {"cut_short", fault_kind::cut_short},
        {"stall", fault_kind::stall},
        {"delay", fault_kind::delay},
        {"wrong_check", fault_kind::wrong_check},
        {"wrong_lead_in", fault_kind::wrong_lead_in},
        {"odd_length", fault_kind::odd_length},
        {"short_length", fault_kind::short_length},
        {"oversized_length", fault_kind::oversized_length},
        {"lower_case", fault_kind::lower_case},
        {"status", fault_kind::status},
    };
    return names;
}

class host {
public:
    host()
    {
        for (int i = 0; i < pty_count; ++i) ptys_.push_back(std::make_unique<pty_transport>(reader_));
    }

    const std::string& pty_path(int i) const { return ptys_[i]->device_path(); }

    // One request line in, one answer line out.
    std::string handle(const std::string& line)
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "reset") {
            reader_.clear_log();
            reader_.clear_faults();
            return "ok";
        }
        if (verb == "fault") return inject(in);
        if (verb == "card") return configure(in);
        if (verb == "frames") return frames();
        if (verb == "stray") return hex_of(reader_.stray_bytes());
        if (verb == "speed") {
            int index = -1;
            in >> index;
            if (index < 0 || index >= pty_count) return "error no such pty";
            return std::to_string(ptys_[index]->line_speed());
        }
        return "error unknown request";
    }

private:
    // fault <kind> [status] [split] [pause_ms]
    std::string inject(std::istringstream& in)
    {
        std::string kind;
        unsigned status = 0, split = 0, pause_ms = 0;
        in >> kind >> status >> split >> pause_ms;
        const auto found = fault_names().find(kind);
        if (found == fault_names().end() || status > 255) return "error bad fault";
        reader_.inject(fault{found->second, static_cast<uint8_t>(status), split, pause_ms});
        return "ok";
    }

    // card <section> <key> <value...>: one card-file line for a module.
    std::string configure(std::istringstream& in)
    {
        std::string section, key, value;
        in >> section >> key;
        std::getline(in >> std::ws, value);
        const std::string problem = load_card_text(reader_, "[" + section + "]\n" + key + " = " + value + "\n");
        return problem.empty() ? "ok" : "error " + problem;
    }

    // Every command frame received since the last reset, in hex, separated by spaces.
    std::string frames()
    {
        std::string text;
        for (const auto& frame : reader_.frames()) {
            if (!text.empty()) text += ' ';
            text += hex_of(frame);
        }
        return text;
    }

    virtual_reader reader_;
    std::vector<std::unique_ptr<pty_transport>> ptys_;
};

int listen_on_loopback(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return fd;
}

void serve(host& h, int client)
{
    std::string pending;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::string answer = h.handle(line) + "\n";
            if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
                return;
        }
    }
}

}  // namespace

// Prints "pty0 <path>", "pty1 <path>" and "control <port>", then serves one client after another
// until it is terminated.
int main()
{
    host h;
    uint16_t port = 0;
    const int listener = listen_on_loopback(port);
    if (listener < 0) {
        std::perror("windows_reader_host: listen");
        return 1;
    }
    for (int i = 0; i < pty_count; ++i) std::printf("pty%d %s\n", i, h.pty_path(i).c_str());
    std::printf("control %u\n", port);
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::perror("windows_reader_host: accept");
            return 1;
        }
        serve(h, client);
        ::close(client);
    }
}

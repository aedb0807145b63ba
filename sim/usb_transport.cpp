/*
 * Serves the virtual reader to hosts that speak the virtual USB protocol over a socket. A single
 * thread accepts connections, gathers their bytes into messages and feeds feature reports through
 * a frame assembler to the reader. Answers are cut into input reports and queued with the time at
 * which each may be read; a host gets one only by asking, and its request waits until a report is
 * due or its deadline passes. The reader is shared by all connections, while queue, assembler and
 * pending request belong to one.
 */
#include <algorithm>
#include <cstdio>
#include <chrono>
#include <deque>
#include <list>
#include <optional>
#include <stdexcept>

#include "virtual_usb.h"
#include "transports.h"
#include "byte_order.h"

namespace korvel::sim {

namespace {

using clock = std::chrono::steady_clock;
namespace proto = korvel::virtual_usb;

struct queued_report {
    std::vector<uint8_t> bytes;
    clock::time_point ready;
};

// One open of the device by the host: its own input queue, as each open handle has on Windows.
struct connection {
    owned_socket fd;
    // The socket is a byte stream, so one receive may end in the middle of a message or bring
    // several.
    std::vector<uint8_t> inbox;  // bytes of a message not yet complete
    frame_assembler assembler;
    std::deque<queued_report> queue;
    std::optional<clock::time_point> read_deadline;  // a pending read request
};

// A message is a type byte, the payload length in four bytes with the lowest first, and the
// payload: a length of 300 goes out as 2C 01 00 00.
void send_message(const owned_socket& fd, uint8_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out = {type};
    const auto n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    send_all(fd.get(), out.data(), out.size());
}

class usb_session {
public:
    explicit usb_session(virtual_reader& reader) : reader_(reader) {}

    // Cuts an answer frame into input reports with filler after the frame; characters that follow
    // the answer come in reports of their own.
    void queue_answer(connection& c, const transmission& t)
    {
        const auto now = clock::now();
        const auto paused = now + std::chrono::milliseconds(t.pause_ms);
        // Both parts are joined before cutting, so a pause changes when reports are ready but not
        // how the frame is divided among them.
        std::vector<uint8_t> all = t.first;
        all.insert(all.end(), t.rest.begin(), t.rest.end());
        // Reports that start after the pause point wait for the pause.
        queue_reports(c, all, [&](std::size_t, std::size_t end) {
            // The end of a report decides. With 64 bytes a report, 100 in first and 50 in rest,
            // the report of bytes 0 to 63 is ready now, and the one from 64 waits because it also
            // holds bytes of rest. With first empty, all of them wait.
            return !t.rest.empty() && end > t.first.size() ? paused : now;
        });
        queue_reports(c, t.after, [&](std::size_t, std::size_t) { return paused; });
        if (!t.after.empty()) reader_.note_late_characters(t.after.size());
    }

    // False when the device hangs up on the host.
    bool feature(connection& c, const std::vector<uint8_t>& report)
    {
        // A refused report is answered with 0 and goes no further: it is neither recorded nor fed
        // to the assembler.
        if (reader_.usb_refuse_features) {
            send_message(c.fd, proto::accepted, {0});
            return true;
        }
        // Sent before the command is processed, so the host sees its report accepted even when the
        // device then hangs up.
        send_message(c.fd, proto::accepted, {1});
        reader_.record_usb_report(report);
        // Frame bytes start at index 1, as in the input reports built by queue_reports. A command
        // may span several reports, since the assembler belongs to the connection.
        for (std::size_t i = 1; i < report.size(); ++i) {
            if (auto cmd = c.assembler.feed(report[i])) {
                const transmission t = reader_.process(*cmd);
                if (t.hang_up) return false;
                queue_answer(c, t);
                c.assembler.reset();  // the rest of this report is filler
                break;
            }
        }
        if (auto stray = c.assembler.take_stray(); !stray.empty()) reader_.record_stray(stray);
        return true;
    }

    // Handles the complete messages in the inbox; false when the peer broke the protocol or the
    // device hangs up.
    bool handle_messages(connection& c)
    {
        while (c.inbox.size() >= 5) {
            const uint32_t length = le32_at(&c.inbox[1]);
            // Tested before the payload has come, so an oversized announcement ends the connection
            // instead of letting the inbox grow towards it.
            if (length > proto::max_payload) return false;
            // An incomplete message stays in the inbox for the next receive: with a length of 4
            // the message takes 9 bytes, and 7 are not enough.
            if (c.inbox.size() < 5 + length) return true;
            const uint8_t type = c.inbox[0];
            std::vector<uint8_t> payload(c.inbox.begin() + 5, c.inbox.begin() + 5 + length);
            c.inbox.erase(c.inbox.begin(), c.inbox.begin() + 5 + length);
            switch (type) {
                case proto::hello: {
                    const uint16_t v = reader_.usb_vendor_id, p = reader_.usb_product_id;
                    const auto r = static_cast<uint16_t>(reader_.usb_input_report_length);
                    // Six bytes, each pair with the low byte first: vendor id, product id and
                    // input report length.
                    send_message(c.fd, proto::hello,
                                 {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                  static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                                  static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8)});
                    break;
                }
                case proto::feature:
                    if (!feature(c, payload)) return false;
                    break;
                case proto::flush:
                    // Only queued reports are dropped; a partly received command and a pending
                    // read stay.
                    c.queue.clear();
                    break;
                case proto::read_request:
                    if (payload.size() != 4) return false;
                    // The payload is the host's time limit in milliseconds. A new request replaces
                    // the deadline of one still pending.
                    c.read_deadline = clock::now() + std::chrono::milliseconds(le32_at(payload.data()));
                    // Served at once, so a report that is already due needs no further pass of the
                    // loop, and a limit of 0 with nothing due is answered as timed out straight
                    // away.
                    serve_read(c);
                    break;
                default:
                    return false;
            }
        }
        return true;
    }

    // Answers a pending read when a report is ready or its time has passed.
    void serve_read(connection& c)
    {
        if (!c.read_deadline) return;
        const auto now = clock::now();
        // Tested before the deadline, so a report that is due wins when both times have come. Only
        // the front is looked at: a paused report holds back those behind it, which keeps them in
        // order.
        if (!c.queue.empty() && c.queue.front().ready <= now) {
            send_message(c.fd, proto::input_report, c.queue.front().bytes);
            c.queue.pop_front();
            c.read_deadline.reset();
        } else if (*c.read_deadline <= now) {
            send_message(c.fd, proto::timed_out, {});
            c.read_deadline.reset();
        }
    }

    // Milliseconds until some pending read may be served, -1 when none waits.
    static int next_wake(const std::list<connection>& connections)
    {
        std::optional<clock::time_point> wake;
        for (const auto& c : connections) {
            if (!c.read_deadline) continue;
            auto t = *c.read_deadline;
            // A report that becomes ready only after the deadline does not matter here, because
            // the timeout is answered first.
            if (!c.queue.empty()) t = std::min(t, c.queue.front().ready);
            wake = wake ? std::min(*wake, t) : t;
        }
        if (!wake) return -1;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*wake - clock::now()).count();
        // The cast drops the fraction of a millisecond, and adding 1 keeps the wait from ending
        // just too early: 2.7 ms left gives 3. Times well past give 0. The upper bound costs no
        // more than an extra pass, as the wait is worked out anew each time.
        return static_cast<int>(std::clamp<long long>(ms + 1, 0, 60000));
    }

private:
    // Queues bytes as input reports of the configured payload with zero filler; ready_at(start,
    // start + payload) gives when each report may be read.
    template <class ReadyAt>
    void queue_reports(connection& c, const std::vector<uint8_t>& bytes, ReadyAt&& ready_at)
    {
        // The length includes the leading byte, so 65 leaves 64 for data. Lengths of 0 and 1 are
        // raised to 2, without which the step of the loop would be zero or wrap around.
        const uint32_t payload = std::max<uint32_t>(reader_.usb_input_report_length, 2) - 1;
        for (std::size_t at = 0; at < bytes.size(); at += payload) {
            std::vector<uint8_t> report(payload + 1, 0);
            const std::size_t n = std::min<std::size_t>(payload, bytes.size() - at);
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, report.begin() + 1);
            c.queue.push_back({std::move(report), ready_at(at, at + payload)});
        }
    }

    virtual_reader& reader_;
};

}  // namespace

stop_signal::stop_signal() : ends_(socket_pair()) {}

// The byte is not read by either transport's loop, so the socket stays readable and each later
// wait sees the signal too.
void stop_signal::raise()
{
    const uint8_t b = 1;
    send_all(ends_.second.get(), &b, 1);
}

usb_transport::usb_transport(virtual_reader& reader, const std::string& address) : reader_(reader)
{
    if (address.starts_with(virtual_usb::tcp_prefix)) {
        const auto endpoint = virtual_usb::parse_tcp_endpoint(address.substr(virtual_usb::tcp_prefix.size()));
        if (!endpoint) throw std::runtime_error("not a TCP address (tcp:HOST:PORT): " + address);
        auto [listener, port] = listen_tcp(*endpoint);
        listener_ = std::move(listener);
        // Built from the port that was bound, so a request for port 0 still gives an address a
        // host can use.
        address_ = tcp_address(endpoint->host, port);
    } else {
        listener_ = listen_unix(address);
        // unix_path_ is set only in this branch; left empty for TCP, it tells the destructor that
        // there is no file to remove.
        address_ = unix_path_ = address;
    }
    thread_ = std::thread([this] { run(); });
}

usb_transport::~usb_transport()
{
    stop_.raise();
    // The thread waits on listener_ and uses the reader, so it must have ended before the listener
    // is closed and the file removed.
    thread_.join();
    listener_ = {};
    if (!unix_path_.empty()) std::remove(unix_path_.c_str());
}

void usb_transport::run()
{
    usb_session session(reader_);
    std::list<connection> connections;
    for (;;) {
        // The order is fixed: the stop signal at 0, the listener at 1 and the connections from 2
        // on in list order. The loop below finds its entries by that count.
        std::vector<socket_wait> waits = {{stop_.fd()}, {listener_.get()}};
        for (auto& c : connections) waits.push_back({c.fd.get()});
        if (!wait_readable(waits, usb_session::next_wake(connections))) break;
        if (waits[0].ready) break;
        if (waits[1].ready) {
            if (owned_socket fd = accept_connection(listener_.get()); fd.valid())
                connections.push_back(connection{std::move(fd), {}, {}, {}, {}});
        }
        std::size_t i = 2;
        for (auto it = connections.begin(); it != connections.end(); ++i) {
            bool alive = true;
            // A connection accepted in this pass stands at the end of the list and has no entry in
            // waits yet; the bound check skips it until the next pass.
            if (i < waits.size() && waits[i].ready) {
                uint8_t buffer[4096];
                const long n = receive_some(it->fd.get(), buffer, sizeof buffer);
                alive = n > 0;
                if (alive) {
                    it->inbox.insert(it->inbox.end(), buffer, buffer + n);
                    alive = session.handle_messages(*it);
                }
            }
            // Done for silent connections as well: after a timed wake-up this is what sends a
            // delayed report or a timeout.
            if (alive) session.serve_read(*it);
            if (!alive) {
                // Erasing closes the socket. The index still moves on in the loop header, because
                // waits keeps the entry of the erased connection.
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
}

}  // namespace korvel::sim

/*
 * One socket to the relay carries both the reader's traffic and the control requests. The
 * background thread is its only receiver: it feeds line bytes through the frame assembler to the
 * virtual reader and sends the answers back, and it hands every other message to the waiting
 * request() through answer_ under mutex_. Both sides send through send(). A request can therefore
 * succeed only while run() is running.
 */
#include "tests/support/pty_relay_client.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace korvel::test {

pty_relay_client::pty_relay_client(sim::virtual_reader& reader, int com)
    : reader_(reader), path_("\\\\.\\COM" + std::to_string(com))
{
    const char* port = std::getenv(relay::port_variable);
    if (!port || !*port)
        throw std::runtime_error(std::string(relay::port_variable) +
                                 " names no pty relay: run scripts/windows-tests");
    socket_ = sim::connect_tcp({"127.0.0.1", static_cast<uint16_t>(std::atoi(port))});
    if (!socket_.valid()) throw std::runtime_error(std::string("no pty relay on port ") + port);
    // The thread starts before map_com(), whose answer only run() can receive.
    thread_ = std::thread([this] { run(); });
    try {
        map_com(com);
    } catch (...) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread would terminate the program.
        stop_.raise();
        thread_.join();
        throw;
    }
}

pty_relay_client::~pty_relay_client()
{
    stop_.raise();
    thread_.join();
}

bool pty_relay_client::send(uint8_t type, const std::vector<uint8_t>& payload)
{
    const auto bytes = relay::encode(type, payload);
    // A caller's request and an answer from run() may be sent at once; the lock keeps their bytes
    // from mixing.
    std::lock_guard lock(send_mutex_);
    return sim::send_all(socket_.get(), bytes.data(), bytes.size());
}

relay::received pty_relay_client::request(uint8_t type, const std::string& payload)
{
    // Held from the reset until the wait begins, so run() cannot store an answer that the reset
    // would wipe or notify before anyone waits.
    std::unique_lock lock(mutex_);
    answer_.reset();
    if (!send(type, {payload.begin(), payload.end()})) throw std::runtime_error("the pty relay went away");
    // A closed connection ends the wait early, but an answer stored before it closed is still
    // returned.
    if (!answered_.wait_for(lock, std::chrono::seconds(30), [&] { return answer_ || closed_; }) || !answer_)
        throw std::runtime_error("the pty relay did not answer");
    return *answer_;
}

uint32_t pty_relay_client::line_speed()
{
    return relay::u32_of(request(relay::speed, "").payload);
}

void pty_relay_client::map_com(int n)
{
    if (request(relay::map, std::to_string(n)).payload != std::vector<uint8_t>{1})
        throw std::runtime_error("the pty relay could not map COM" + std::to_string(n));
}

void pty_relay_client::unmap_com(int n)
{
    // For n = 9 the payload is the text "-9".
    if (request(relay::map, "-" + std::to_string(n)).payload != std::vector<uint8_t>{1})
        throw std::runtime_error("the pty relay could not unmap COM" + std::to_string(n));
}

// As on a pty of its own: the answer, a pause that the end of the test interrupts, the rest, and
// after another pause what follows the answer.
void pty_relay_client::send_answer(const sim::transmission& t)
{
    // True when the pause ran its full length, false when stop_ cut it short.
    auto pause = [&] {
        std::vector<sim::socket_wait> stop = {{stop_.fd()}};
        return sim::wait_readable(stop, static_cast<int>(t.pause_ms)) && !stop[0].ready;
    };
    if (!t.first.empty()) send(relay::data, t.first);
    if (!t.rest.empty()) {
        if (!pause()) return;
        send(relay::data, t.rest);
    }
    if (!t.after.empty()) {
        if (!pause()) return;
        send(relay::data, t.after);
        reader_.note_late_characters(t.after.size());
    }
}

void pty_relay_client::run()
{
    sim::frame_assembler assembler;
    relay::message_buffer inbox;
    for (;;) {
        std::vector<sim::socket_wait> waits = {{stop_.fd()}, {socket_.get()}};
        if (!sim::wait_readable(waits, -1) || waits[0].ready) break;
        uint8_t buffer[4096];
        const long n = sim::receive_some(socket_.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        inbox.add(buffer, static_cast<std::size_t>(n));
        // One receive may bring several messages or only part of one; an unfinished message stays
        // in inbox.
        while (auto message = inbox.next()) {
            if (message->type != relay::data) {
                std::lock_guard lock(mutex_);
                answer_ = std::move(*message);
                answered_.notify_all();
                continue;
            }
            for (uint8_t byte : message->payload)
                if (auto c = assembler.feed(byte)) send_answer(reader_.process(*c));
            if (auto stray = assembler.take_stray(); !stray.empty()) reader_.record_stray(stray);
        }
    }
    // Wakes a request() still waiting, which then throws at once instead of after 30 seconds.
    std::lock_guard lock(mutex_);
    closed_ = true;
    answered_.notify_all();
}

}  // namespace korvel::test

// The serial side of the virtual reader for a Windows test program under Wine: a fresh
// pseudo-terminal of the native pty relay, mapped as a COM port of the Wine prefix, whose bytes
// the relay passes to the virtual reader running in the test program.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sim/transports.h"
#include "sim/virtual_reader.h"
#include "tests/support/pty_relay_protocol.h"

namespace korvel::test {

class pty_relay_client {
public:
    // Connects to the relay named by KORVEL_PTY_RELAY and maps COM<com> to the new pty; throws
    // std::runtime_error when it cannot.
    pty_relay_client(sim::virtual_reader& reader, int com);
    ~pty_relay_client();
    pty_relay_client(const pty_relay_client&) = delete;
    pty_relay_client& operator=(const pty_relay_client&) = delete;

    // The device name of the COM port that reaches this line.
    const std::string& device_path() const { return path_; }
    // The line speed the library set, in bits per second (0 when unknown).
    uint32_t line_speed();
    // Maps COM<n> to this line; unmap_com points it at no device.
    void map_com(int n);
    void unmap_com(int n);

private:
    relay::received request(uint8_t type, const std::string& payload);
    void run();
    void send_answer(const sim::transmission& t);
    bool send(uint8_t type, const std::vector<uint8_t>& payload);

    sim::virtual_reader& reader_;
    sim::owned_socket socket_;
    std::string path_;
    sim::stop_signal stop_;
    std::mutex mutex_;
    std::mutex send_mutex_;
    std::condition_variable answered_;
    std::optional<relay::received> answer_;
    bool closed_ = false;
    std::thread thread_;
};

}  // namespace korvel::test

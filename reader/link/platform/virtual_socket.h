// The stream connection between the virtual USB backend and a virtual reader: a Unix socket named
// by its path (POSIX only), or TCP named as tcp:HOST:PORT (both platforms). One half per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel::platform {

class virtual_socket {
public:
    virtual_socket() = default;
    ~virtual_socket();
    virtual_socket(virtual_socket&& other) noexcept;
    virtual_socket& operator=(virtual_socket&& other) noexcept;
    virtual_socket(const virtual_socket&) = delete;
    virtual_socket& operator=(const virtual_socket&) = delete;

    // Connects to the reader at `address`; the result is not valid() when the address is
    // malformed or nothing answers there.
    static virtual_socket connect(const std::string& address);

    bool valid() const { return handle_ != invalid; }
    bool send_all(const uint8_t* data, std::size_t n);
    bool receive_all(uint8_t* data, std::size_t n);
    // False when the system refuses; the connection then stays open.
    bool close();

private:
    static constexpr std::intptr_t invalid = -1;
    explicit virtual_socket(std::intptr_t handle) : handle_(handle) {}

    std::intptr_t handle_ = invalid;  // a descriptor on POSIX, a SOCKET on Windows
};

}  // namespace korvel::platform

// The socket protocol between the virtual USB backend and the virtual reader. Every message is a
// type byte, a 32-bit little-endian payload length and the payload.
//   host -> reader   'H' hello            reader -> host  'H' vendor u16, product u16, input report length u16 (LE)
//   host -> reader   'F' feature report   reader -> host  'A' one byte: 1 accepted, 0 refused
//   host -> reader   'Q' flush input queue (no answer)
//   host -> reader   'R' timeout u32 (ms) reader -> host  'I' one input report, or 'T' when none came in time
// The same bytes travel over a Unix socket or over TCP.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::virtual_usb {

// The variable names the reader: a Unix socket path, or tcp:HOST:PORT.
inline constexpr const char* socket_variable = "KORVEL_VIRTUAL_USB";
inline constexpr std::string_view tcp_prefix = "tcp:";

enum message : uint8_t {
    hello = 'H',
    feature = 'F',
    accepted = 'A',
    flush = 'Q',
    read_request = 'R',
    input_report = 'I',
    timed_out = 'T',
};

inline constexpr uint32_t max_payload = 1u << 20;

struct tcp_endpoint {
    std::string host;  // a name or an address; an IPv6 address without its brackets
    uint16_t port = 0;
};

// "HOST:PORT" or "[IPV6]:PORT" with a decimal port 0 to 65535; nullopt for anything else.
inline std::optional<tcp_endpoint> parse_tcp_endpoint(std::string_view text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find_first_of("[]:") != std::string_view::npos)
        return std::nullopt;
    if (host.empty() || host.find_first_of(" \t") != std::string_view::npos || port.empty() ||
        port.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc{} || end != port.data() + port.size() || value > 65535) return std::nullopt;
    return tcp_endpoint{std::string(host), static_cast<uint16_t>(value)};
}

}  // namespace korvel::virtual_usb

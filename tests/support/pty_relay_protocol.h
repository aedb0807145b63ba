// The line between a Windows test program under Wine and the pty relay that runs natively beside
// it (tests/windows/pty_relay.cpp). Each connection owns one fresh pseudo-terminal; the relay
// passes its bytes both ways, so that the virtual reader runs inside the test program and the
// library reaches it through a real COM port. Every message is a type byte, a 32-bit
// little-endian payload length and the payload:
//   test -> relay  'D' bytes for the line          relay -> test  'D' bytes the library wrote
//   test -> relay  'M' COM number, decimal text     relay -> test  'M' one byte: 1 mapped, 0 not
//                  (the prefix's COM<n> becomes this pty; "-<n>" points COM<n> at no device)
//   test -> relay  'S' (no payload)                 relay -> test  'S' the line speed, u32
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::test::relay {

inline constexpr const char* port_variable = "KORVEL_PTY_RELAY";

enum message : uint8_t {
    data = 'D',
    map = 'M',
    speed = 'S',
};

inline std::vector<uint8_t> encode(uint8_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out = {type};
    const auto n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline std::vector<uint8_t> u32_bytes(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

inline uint32_t u32_of(const std::vector<uint8_t>& b)
{
    return b.size() < 4 ? 0 : b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

struct received {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
};

// Collects a byte stream and hands out its complete messages.
class message_buffer {
public:
    void add(const uint8_t* bytes, std::size_t n) { pending_.insert(pending_.end(), bytes, bytes + n); }

    std::optional<received> next()
    {
        if (pending_.size() < 5) return std::nullopt;
        const uint32_t length = u32_of({pending_.begin() + 1, pending_.begin() + 5});
        if (pending_.size() < 5 + static_cast<std::size_t>(length)) return std::nullopt;
        received r{pending_[0], {pending_.begin() + 5, pending_.begin() + 5 + length}};
        pending_.erase(pending_.begin(), pending_.begin() + 5 + length);
        return r;
    }

private:
    std::vector<uint8_t> pending_;
};

}  // namespace korvel::test::relay

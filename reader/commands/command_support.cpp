#include "reader/commands/command_support.h"

#include <algorithm>
#include <cstring>

#include "reader/link/exchange.h"
#include "reader/link/frame.h"
#include "reader/link/hex.h"

namespace korvel {

reply exchange(int32_t handle, uint8_t code, std::span<const uint8_t> data)
{
    reply r;
    r.data.resize(max_answer_data);
    uint32_t length = 0;
    r.result = reader_exchange(handle, code, data.data(), static_cast<uint32_t>(data.size()), r.data.data(), &length);
    r.data.resize(r.ok() ? length : 0);
    return r;
}

int32_t exchange_folded(int32_t handle, uint8_t code, std::span<const uint8_t> data)
{
    return fold(exchange(handle, code, data).result);
}

int32_t copy_reply(const reply& r, uint8_t* out)
{
    if (!r.ok()) return -1;
    std::copy(r.data.begin(), r.data.end(), out);
    return 0;
}

int32_t copy_reply_within(const reply& r, uint8_t* out, std::size_t capacity)
{
    if (r.ok() && r.data.size() > capacity) return -1;
    return copy_reply(r, out);
}

int32_t copy_reply_with_length(const reply& r, uint8_t* length, uint8_t* out)
{
    if (copy_reply(r, out) != 0) return -1;
    *length = static_cast<uint8_t>(r.data.size());
    return 0;
}

int32_t hex_input(const char* hex, uint8_t* bytes, uint32_t n) { return hex_to_bytes(hex, bytes, n); }

void write_hex(const uint8_t* bytes, uint32_t n, char* text, bool terminate)
{
    bytes_to_hex(bytes, text, n);
    if (terminate) text[2 * n] = '\0';
}

void write_zero_hex(char* text, uint32_t n_bytes) { std::memset(text, '0', 2 * std::size_t{n_bytes}); }

void put_be16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void put_be32(std::vector<uint8_t>& out, uint32_t value)
{
    put_be16(out, static_cast<uint16_t>(value >> 16));
    put_be16(out, static_cast<uint16_t>(value));
}

uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t get_be32(const uint8_t* p) { return static_cast<uint32_t>(get_be16(p)) << 16 | get_be16(p + 2); }

}  // namespace korvel

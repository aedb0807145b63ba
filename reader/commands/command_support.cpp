/*
 * Turns a reply into a status code and the caller's output buffers, as raw bytes or hex text. The
 * byte copies all end in copy_reply, and write_hex_answer makes its own checks; both test before
 * they write, so a failed reply leaves the outputs as they were.
 */
#include "command_support.h"

#include <algorithm>
#include <cstring>

namespace korvel {

int32_t exchange_folded(int32_t handle, uint8_t code, std::span<const uint8_t> data,
                        const trace_secrets& secrets)
{
    return fold(exchange(handle, code, data, secrets).result);
}

int32_t copy_reply(const reply& r, uint8_t* out)
{
    if (!r.ok()) return result::failed;
    std::copy(r.data.begin(), r.data.end(), out);
    return result::ok;
}

int32_t copy_reply_within(const reply& r, uint8_t* out, std::size_t capacity)
{
    // A failed reply skips this size test and gets its -1 from copy_reply.
    if (r.ok() && r.data.size() > capacity) return result::failed;
    return copy_reply(r, out);
}

int32_t copy_reply_with_length(const reply& r, uint8_t* length, uint8_t* out)
{
    if (copy_reply(r, out) != result::ok) return result::failed;
    *length = static_cast<uint8_t>(r.data.size());
    return result::ok;
}

void write_hex(const uint8_t* bytes, std::size_t n, char* text, bool terminate)
{
    bytes_to_hex(bytes, text, static_cast<uint32_t>(n));
    // The caller's buffer needs 2n + 1 characters here: 33 bytes fill indexes 0 to 65 and the NUL
    // goes to 66.
    if (terminate) text[2 * n] = '\0';
}

int32_t write_hex_answer(const reply& r, std::span<const uint8_t> answer, std::size_t max_bytes,
                         uint8_t* length, char* text, bool terminate)
{
    // With max_bytes at most 255 the cast below loses nothing; a 256-byte answer, whose length
    // would become 0, is refused here.
    if (!r.ok() || answer.size() > max_bytes) return result::failed;
    write_hex(answer.data(), answer.size(), text, terminate);
    *length = static_cast<uint8_t>(answer.size());
    return result::ok;
}

void write_zero_hex(char* text, std::size_t n_bytes)
{
    // No NUL is added: 4 bytes give eight '0' characters and the ninth position keeps its content.
    std::memset(text, '0', 2 * n_bytes);
}

}  // namespace korvel

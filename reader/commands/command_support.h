// Helpers shared by the command families: the "every failure is -1" fold, copying replies out,
// and the hex-text twins' convert-call-convert pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "reader/link/link.h"

namespace korvel {

// The longest answer that a one-byte answer length counts.
inline constexpr std::size_t max_counted_answer = UINT8_MAX;

// One exchange whose every negative result becomes -1.
int32_t exchange_folded(int32_t handle, uint8_t code, std::span<const uint8_t> data = {},
                        const trace_secrets& secrets = {});

inline int32_t fold(int32_t r)
{
    return r < 0 ? result::failed : r;
}

// Copies the reply into out when the exchange succeeded; returns 0 or -1.
int32_t copy_reply(const reply& r, uint8_t* out);

// As copy_reply, for an output of a documented size: a longer reply is no valid answer and
// gives -1 with nothing copied.
int32_t copy_reply_within(const reply& r, uint8_t* out, std::size_t capacity);

// As copy_reply, with the reply's length kept to 8 bits in *length.
int32_t copy_reply_with_length(const reply& r, uint8_t* length, uint8_t* out);

// Input twin: converts 2n hex characters into n bytes and calls the byte form with them. A
// character that is not a hex digit sends nothing and gives -1.
template <class Call>
int32_t with_hex_input(const char* hex, uint32_t n, Call&& call)
{
    std::vector<uint8_t> bytes(n);
    if (n > 0 && (!hex || hex_to_bytes(hex, bytes.data(), n) != static_cast<int32_t>(n)))
        return result::failed;
    return call(bytes.data());
}

// Output twin: writes n bytes as 2n upper-case hex characters, then a NUL when terminate is set.
void write_hex(const uint8_t* bytes, std::size_t n, char* text, bool terminate = true);

// Output twin of a byte form with a one-byte answer length: writes the answer as hex text (a NUL
// after it when terminate is set) and its length. The answer's length is judged at its full width
// before anything is written: a failed reply, or an answer longer than max_bytes, gives -1 with
// the outputs untouched.
int32_t write_hex_answer(const reply& r, std::span<const uint8_t> answer, std::size_t max_bytes,
                         uint8_t* length, char* text, bool terminate);

// Output twin for the byte layouts written "always, '0' characters after a failure".
void write_zero_hex(char* text, std::size_t n_bytes);

}  // namespace korvel

// Helpers shared by the command families: one exchange with the reply kept in a vector, the
// "every failure is -1" fold, and the hex-text twins' convert-call-convert pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "reader/link/frame.h"

namespace korvel {

struct reply {
    int32_t result = -1;          // as reader_exchange gives it
    std::vector<uint8_t> data;    // the answer's data bytes on success
    bool ok() const { return result == 0; }
};

// One exchange; the answer's data in the reply.
reply exchange(int32_t handle, uint8_t code, std::span<const uint8_t> data = {});

// One exchange whose every negative result becomes -1.
int32_t exchange_folded(int32_t handle, uint8_t code, std::span<const uint8_t> data = {});

inline int32_t fold(int32_t result) { return result < 0 ? -1 : result; }

// Copies the reply into out when the exchange succeeded; returns 0 or -1.
int32_t copy_reply(const reply& r, uint8_t* out);

// As copy_reply, for an output of a documented size: a longer reply is no valid answer and
// gives -1 with nothing copied.
int32_t copy_reply_within(const reply& r, uint8_t* out, std::size_t capacity);

// As copy_reply, with the reply's length kept to 8 bits in *length.
int32_t copy_reply_with_length(const reply& r, uint8_t* length, uint8_t* out);

// hex_to_bytes, declared here so the template below needs no further include.
int32_t hex_input(const char* hex, uint8_t* bytes, uint32_t n);

// Input twin: converts 2n hex characters into n bytes and calls the byte form with them. A
// character that is not a hex digit sends nothing and gives -1.
template <class Call>
int32_t with_hex_input(const char* hex, uint32_t n, Call&& call)
{
    std::vector<uint8_t> bytes(n);
    if (n > 0 && (!hex || hex_input(hex, bytes.data(), n) != static_cast<int32_t>(n))) return -1;
    return call(bytes.data());
}

// Output twin: writes n bytes as 2n upper-case hex characters, then a NUL when terminate is set.
void write_hex(const uint8_t* bytes, uint32_t n, char* text, bool terminate = true);

// Output twin of a byte form that hands back a one-byte length and the answer's bytes: calls it
// with a scratch that holds any answer, then writes the answer as hex text (a NUL after it when
// terminate is set) and the length. An answer longer than max_bytes gives -1 with nothing written.
template <class Call>
int32_t with_hex_answer(uint8_t* length, char* text, bool terminate, std::size_t max_bytes, Call&& call)
{
    std::vector<uint8_t> answer(max_answer_data, 0);
    uint8_t n = 0;
    if (call(&n, answer.data()) != 0 || n > max_bytes) return -1;
    write_hex(answer.data(), n, text, terminate);
    *length = n;
    return 0;
}

// Output twin for the byte layouts written "always, '0' characters after a failure".
void write_zero_hex(char* text, uint32_t n_bytes);

// Big-endian bytes of a number, appended.
void put_be16(std::vector<uint8_t>& out, uint16_t value);
void put_be32(std::vector<uint8_t>& out, uint32_t value);
uint16_t get_be16(const uint8_t* p);
uint32_t get_be32(const uint8_t* p);

}  // namespace korvel

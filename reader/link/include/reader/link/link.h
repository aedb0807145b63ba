// The reader link as the command families and the identity code see it: one framed exchange per
// command, the exchange that waits on the card holder, bytes written outside any frame, and the
// vocabulary they share (results, answer sizes, hex text, big-endian numbers, the export guard).
// Nothing here names a port, a port kind or a transport.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "reader/link/byte_order.h"
#include "reader/link/export_guard.h"
#include "reader/link/hex.h"
#include "reader/link/limits.h"
#include "reader/link/reasons.h"
#include "reader/link/results.h"

namespace korvel {

// A run of data bytes, counted from the first data byte; count `to_end` reaches the last one.
struct byte_run {
    static constexpr uint32_t to_end = UINT32_MAX;
    uint32_t offset = 0;
    uint32_t count = 0;
};

// The bytes of one exchange that the frame trace must not show (keys, PSCs, PIN entries, card
// holder data): a run of the command's data and a run of the answer's data.
struct trace_secrets {
    byte_run command;
    byte_run answer;
};

constexpr trace_secrets secret_in_command(byte_run run)
{
    return {run, {}};
}
constexpr trace_secrets secret_in_answer(byte_run run)
{
    return {{}, run};
}

// Every data byte of the command, or of the answer, is secret.
inline constexpr trace_secrets secret_command = secret_in_command({0, byte_run::to_end});
inline constexpr trace_secrets secret_answer = secret_in_answer({0, byte_run::to_end});

// Sends command `code` with n data bytes on the handle's port and receives the answer.
// 0: status 0, the data in answer (at most max_answer_data bytes) and their count in
// answer_length. -s: the reader answered status s. -39: closed USB handle. -1: any other failure
// (unknown handle, a command too long for the frame, write, read, time-out, lead-in, length
// field, hex or check byte). answer and answer_length are written only on 0.
int32_t reader_exchange(int32_t handle, uint8_t code, const uint8_t* data, uint32_t n, uint8_t* answer,
                        uint32_t* answer_length, const trace_secrets& secrets = {});

// The answer of one exchange in a vector, the form the commands work with.
struct reply {
    int32_t result = result::failed;  // as reader_exchange gives it
    std::vector<uint8_t> data;        // the answer's data bytes on success
    bool ok() const { return result == result::ok; }
};

// reader_exchange with its answer in a reply.
reply exchange(int32_t handle, uint8_t code, std::span<const uint8_t> data = {},
               const trace_secrets& secrets = {});

// As exchange, for a command on which the reader waits for the card holder (a swipe, a PIN, an
// identity card): on a serial port the time-outs are wait_ms for its exchanges and set back
// afterwards, whatever happened; -1 when they cannot be read or set. On USB nothing changes (the
// first-report wait applies). A failed exchange is sent again, up to `attempts` in all.
reply exchange_waiting(int32_t handle, uint32_t wait_ms, int attempts, uint8_t code,
                       std::span<const uint8_t> data = {}, const trace_secrets& secrets = {});

// Writes bytes to the reader's port as they are, outside any frame, and reads no answer.
// Serial: all n bytes without a purge; a write that accepts nothing within the write time-out
// fails. USB: feature reports, so n must be a whole multiple of the report payload length.
// 0 when every byte went out; -1 otherwise, also for an unknown or closed handle.
int32_t port_write_raw(int32_t handle, const uint8_t* bytes, uint32_t n);

}  // namespace korvel

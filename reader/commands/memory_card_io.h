// What the contact memory-card families share: their exchanges through shared_command_area, the
// range commands cut into chunks, and the verifying read-back after a write.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "reader/link/link.h"

namespace korvel::memory {

// A command without parameters (power up and down, card checks). 0 or -1; the reply is not used.
int32_t bare_command(int32_t handle, uint8_t code);

// One command through shared_command_area; 0 or -1, the reply in shared_reply().
int32_t command(int32_t handle, uint8_t code, std::span<const uint8_t> parameters,
                const trace_secrets& secrets = {});

// Copies `length` bytes of the last reply to out. A shorter reply did not bring what was asked
// for (-1, out untouched); a longer one is cut to the caller's length.
int32_t take_reply(uint8_t* out, std::size_t length);

// The number of set bits of a security-area byte: the tries a PSC presentation has left.
int32_t count_tries(uint8_t error_counter);

// A command on a range of the card: the block is the start address and the byte count, each as
// 4 bytes high first, then the flag byte when the family has one, then the data of a write.
// Card bytes from secret_from on (a PSC kept in the card's memory) never appear in the trace.
struct range_command {
    uint8_t code = 0;
    std::optional<uint8_t> flag;
    int32_t chunk_size = 0;
    int32_t secret_from = INT32_MAX;
};

std::vector<uint8_t> range_block(const range_command& c, int32_t start, int32_t count);

// Reads length bytes from address in chunks into data; a failed chunk returns -1 at once and
// leaves the chunks before it in data.
int32_t chunked_read(int32_t handle, const range_command& c, int32_t address, int32_t length, uint8_t* data);

// Writes length bytes in chunks; a failed chunk returns -1 at once (the chunks before it stay
// written).
int32_t chunked_write(int32_t handle, const range_command& c, int32_t address, int32_t length,
                      const uint8_t* data);

// True when `read` fills a scratch of expected.size() bytes with 0 and the bytes equal expected.
template <class Read>
bool read_back_matches(std::span<const uint8_t> expected, Read&& read)
{
    std::vector<uint8_t> scratch(expected.size());
    return read(scratch.data()) == 0 && std::equal(scratch.begin(), scratch.end(), expected.begin());
}

// chunked_write, then the whole range read back with `read` and compared: 0 or -1.
int32_t verified_write(int32_t handle, const range_command& write, const range_command& read, int32_t address,
                       int32_t length, const uint8_t* data);

}  // namespace korvel::memory

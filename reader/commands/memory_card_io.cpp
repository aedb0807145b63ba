/*
 * Turns operations on a card address range into reader exchanges. A range is cut into chunks, each
 * chunk becomes a parameter block, and command sends it through the library-wide area. A read
 * takes its bytes out of that area before the next command clears it, while a verified write sends
 * the whole range first and then reads it back for comparison. Alongside each block goes a
 * description of the bytes the trace must hide.
 */
#include "memory_card_io.h"

#include <algorithm>
#include <bit>

#include "command_support.h"
#include "shared_command_area.h"

namespace korvel::memory {

int32_t bare_command(int32_t handle, uint8_t code)
{
    return command(handle, code, {});
}

int32_t command(int32_t handle, uint8_t code, std::span<const uint8_t> parameters,
                const trace_secrets& secrets)
{
    return fold(shared_command(handle, code, parameters, secrets));
}

int32_t take_reply(uint8_t* out, std::size_t length)
{
    const auto reply = shared_reply();
    if (reply.size() < length) return result::failed;
    std::copy_n(reply.begin(), length, out);
    return result::ok;
}

int32_t count_tries(uint8_t error_counter)
{
    // Counts bits, not the numeric value: 0x07 gives 3 and 0x04 gives 1.
    return std::popcount(error_counter);
}

std::vector<uint8_t> range_block(const range_command& c, int32_t start, int32_t count)
{
    std::vector<uint8_t> block;
    // A negative address goes out widened with its sign, as the reader expects.
    put_be32(block, static_cast<uint32_t>(start));
    put_be32(block, static_cast<uint32_t>(count));
    if (c.flag) block.push_back(*c.flag);
    return block;
}

namespace {

// The card bytes of a chunk at start that are secret, counted from the chunk's first byte.
byte_run secret_part(const range_command& c, int32_t start, int32_t count)
{
    // With secret_from 1022, a chunk of 22 bytes at 1000 ends just before it and has no secret,
    // while 24 bytes at 1000 give offset 22. A start past secret_from is clamped to 0, so the
    // whole chunk is hidden.
    if (start + count <= c.secret_from) return {};
    return {static_cast<uint32_t>(std::max(c.secret_from - start, 0)), byte_run::to_end};
}

// Calls chunk(offset, count) for each chunk of the length in address order; stops at the first
// chunk that does not give 0 and returns its result.
template <class Chunk>
int32_t for_each_chunk(int32_t length, int32_t chunk_size, Chunk&& chunk)
{
    // chunk_size must be above 0, or offset would never reach length. A length of 1024 in chunks
    // of 1000 gives (0, 1000) and (1000, 24).
    for (int32_t offset = 0; offset < length; offset += chunk_size) {
        if (const int32_t r = chunk(offset, std::min(chunk_size, length - offset)); r != result::ok) return r;
    }
    return result::ok;
}

}  // namespace

int32_t chunked_read(int32_t handle, const range_command& c, int32_t address, int32_t length, uint8_t* data)
{
    return for_each_chunk(length, c.chunk_size, [&](int32_t offset, int32_t count) {
        const int32_t start = address + offset;
        const trace_secrets secrets = secret_in_answer(secret_part(c, start, count));
        if (command(handle, c.code, range_block(c, start, count), secrets) != 0) return result::failed;
        return take_reply(data + offset, static_cast<std::size_t>(count));
    });
}

int32_t chunked_write(int32_t handle, const range_command& c, int32_t address, int32_t length,
                      const uint8_t* data)
{
    return for_each_chunk(length, c.chunk_size, [&](int32_t offset, int32_t count) {
        const int32_t start = address + offset;
        std::vector<uint8_t> parameters = range_block(c, start, count);
        byte_run secret = secret_part(c, start, count);
        // The run was counted from the first data byte, but the trace sees the block in front of
        // it: with a flag that is 9 bytes, so offset 22 becomes 31. This must happen before the
        // data is appended, while parameters.size() is still the block's size.
        if (secret.count > 0) secret.offset += static_cast<uint32_t>(parameters.size());
        parameters.insert(parameters.end(), data + offset, data + offset + count);
        return command(handle, c.code, parameters, secret_in_command(secret));
    });
}

int32_t verified_write(int32_t handle, const range_command& write, const range_command& read, int32_t address,
                       int32_t length, const uint8_t* data)
{
    if (chunked_write(handle, write, address, length, data) != 0) return result::failed;
    const std::span<const uint8_t> expected(data, static_cast<std::size_t>(length));
    const bool same = read_back_matches(
        expected, [&](uint8_t* scratch) { return chunked_read(handle, read, address, length, scratch); });
    return same ? result::ok : result::failed;
}

}  // namespace korvel::memory

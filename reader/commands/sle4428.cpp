// SLE4428 cards: 1024 bytes with a protection bit each, a 2-byte PSC at 1022..1023 and an error
// counter. Ranges are checked before anything is sent; writes go in chunks and are verified by
// reading the range back. A protection reply shorter than the range gives -1.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "korvel.h"
#include "command_support.h"
#include "memory_card_io.h"

namespace korvel {
namespace {

constexpr uint8_t code_check = 0x91;
constexpr uint8_t code_read = 0x93;
constexpr uint8_t code_write = 0x94;
constexpr uint8_t code_read_error_counter = 0x95;
constexpr uint8_t code_change_psc = 0x96;
constexpr uint8_t code_check_psc = 0x97;

constexpr int32_t memory_size = 1024;
constexpr std::size_t psc_size = 2;
constexpr int16_t psc_address = 1022;

// A whole card fits one read command. The PSC's two bytes are card memory: a read or write that
// reaches them keeps them out of the trace (the protection bits are no secret).
constexpr memory::range_command read_data{code_read, 0, memory_size, psc_address};
// Flag 1 asks for protection information where flag 0 asks for data. secret_from keeps its
// default, so no byte of these answers is hidden.
constexpr memory::range_command read_protection{code_read, 1, memory_size};
// A full card goes out as two commands, of 1000 and 24 bytes.
constexpr memory::range_command write_data{code_write, 0, 1000, psc_address};
// The smaller chunk makes a full card six commands, five of 200 bytes and one of 24.
constexpr memory::range_command write_protected{code_write, 1, 200, psc_address};

// The address is judged first, so a call with both values wrong reports the address. At address
// 1000 a length of 24 passes and 25 is refused.
int32_t range_check(int16_t address, int16_t length)
{
    if (address < 0 || address >= memory_size) return result::address_out_of_range;
    if (length < 1 || memory_size - address < length) return result::length_out_of_range;
    return result::ok;
}

// Both kinds of write are compared through read_data, so the check covers the data bytes and says
// nothing about the protection bits.
int32_t checked_write(int32_t handle, const memory::range_command& write, int16_t address, int16_t length,
                      const uint8_t* data)
{
    if (const int32_t refused = range_check(address, length); refused != 0) return refused;
    return memory::verified_write(handle, write, read_data, address, length, data);
}

}  // namespace
}  // namespace korvel

using namespace korvel;

extern "C" {

KORVEL_API int32_t KORVEL_CALL qx_check_4428(int32_t handle)
{
    return guarded(result::failed, [&] { return memory::bare_command(handle, code_check); });
}

// Since read_data allows 1024 bytes in a chunk, a range that passes the check is one exchange, and
// a failure leaves data untouched.
KORVEL_API int32_t KORVEL_CALL qx_read_4428(int32_t handle, int16_t address, int16_t length, uint8_t* data)
{
    return guarded(result::failed, [&] {
        if (const int32_t refused = range_check(address, length); refused != 0) return refused;
        return memory::chunked_read(handle, read_data, address, length, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_write_4428(int32_t handle, int16_t address, int16_t length,
                                             const uint8_t* data)
{
    return guarded(result::failed, [&] { return checked_write(handle, write_data, address, length, data); });
}

KORVEL_API int32_t KORVEL_CALL qx_writewithprotection(int32_t handle, int16_t address, int16_t length,
                                                      const uint8_t* data)
{
    return guarded(result::failed,
                   [&] { return checked_write(handle, write_protected, address, length, data); });
}

// out must hold twice length: the data bytes come first, then as many protection bytes. For a
// length of 16 they fill 0..15 and 16..31.
KORVEL_API int32_t KORVEL_CALL qx_readwithprotection(int32_t handle, int16_t address, int16_t length,
                                                     uint8_t* out)
{
    return guarded(result::failed, [&] {
        if (const int32_t refused = range_check(address, length); refused != 0) return refused;
        // Both halves are read first, so that a failure leaves the caller's buffer as it was.
        std::vector<uint8_t> both(2 * static_cast<std::size_t>(length));
        if (const int32_t r = qx_read_4428(handle, address, length, both.data()); r != result::ok) return r;
        // The second read lands right behind the data. It goes to chunked_read directly because
        // qx_read_4428 is tied to the data flag.
        if (memory::chunked_read(handle, read_protection, address, length, both.data() + length) != 0)
            return result::failed;
        std::copy(both.begin(), both.end(), out);
        return result::ok;
    });
}

// A result of 0 or more is the number of tries, so 0 means none is left and is not a plain
// success; a failed exchange or an empty reply gives the failure code.
KORVEL_API int32_t KORVEL_CALL qx_readcount_sle4428(int32_t handle)
{
    return guarded(result::failed, [&] {
        if (memory::command(handle, code_read_error_counter, {}) != 0) return result::failed;
        uint8_t error_counter = 0;
        if (memory::take_reply(&error_counter, 1) != 0) return result::failed;
        return memory::count_tries(error_counter);
    });
}

// psc must point to 2 bytes. They travel as a secret command, which keeps them out of the trace.
KORVEL_API int32_t KORVEL_CALL qx_checkpass_sle4428(int32_t handle, const uint8_t* psc)
{
    return guarded(result::failed, [&] {
        return memory::command(handle, code_check_psc, {psc, psc_size}, secret_command);
    });
}

// Success means the card returned the new PSC from 1022..1023. A failure does not prove the old
// one still holds, because the read-back can fail after the card has accepted the change.
KORVEL_API int32_t KORVEL_CALL qx_changepass_sle4428(int32_t handle, const uint8_t* new_psc)
{
    return guarded(result::failed, [&] {
        if (memory::command(handle, code_change_psc, {new_psc, psc_size}, secret_command) != 0)
            return result::failed;
        const bool same = memory::read_back_matches({new_psc, psc_size}, [&](uint8_t* scratch) {
            return qx_read_4428(handle, psc_address, psc_size, scratch);
        });
        return same ? result::ok : result::failed;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_writewithprotection_hex(int32_t handle, int16_t address, int16_t length,
                                                          const char* hex)
{
    return guarded(result::failed, [&] {
        // Checked before the conversion, because a negative length would turn into a huge count in
        // the cast to uint32_t below.
        if (const int32_t refused = range_check(address, length); refused != 0) return refused;
        return with_hex_input(hex, static_cast<uint32_t>(length), [&](const uint8_t* data) {
            return qx_writewithprotection(handle, address, length, data);
        });
    });
}

// hex receives four characters per byte of length, the data's digits first and the protection's
// after them: a length of 2 writes 8 digits.
KORVEL_API int32_t KORVEL_CALL qx_readwithprotection_hex(int32_t handle, int16_t address, int16_t length,
                                                         char* hex)
{
    return guarded(result::failed, [&] {
        // The text is written whenever the length is one the card can have, "0" characters after a
        // failure; other lengths write nothing.
        if (length < 1 || length > memory_size) return range_check(address, length);
        std::vector<uint8_t> scratch(2 * static_cast<std::size_t>(length));
        const int32_t read = qx_readwithprotection(handle, address, length, scratch.data());
        // Written before the result is looked at. qx_readwithprotection leaves scratch alone when
        // it fails, so its initial zeros become the text, even for a bad address.
        write_hex(scratch.data(), static_cast<uint32_t>(scratch.size()), hex, false);
        return read;
    });
}

// The text stands for the 2 PSC bytes, so 4 hex characters are converted; the result is that of
// qx_checkpass_sle4428 once they are.
KORVEL_API int32_t KORVEL_CALL qx_checkpass_4428hex(int32_t handle, const char* psc_hex)
{
    return guarded(result::failed, [&] {
        return with_hex_input(psc_hex, psc_size,
                              [&](const uint8_t* psc) { return qx_checkpass_sle4428(handle, psc); });
    });
}

// Converts 4 characters like the check above, then runs the binary change with its read-back.
KORVEL_API int32_t KORVEL_CALL qx_changepass_4428hex(int32_t handle, const char* new_psc_hex)
{
    return guarded(result::failed, [&] {
        return with_hex_input(new_psc_hex, psc_size,
                              [&](const uint8_t* psc) { return qx_changepass_sle4428(handle, psc); });
    });
}

}  // extern "C"

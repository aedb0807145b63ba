// Magnetic stripe and PIN pad: commands that wait on the card holder. The reader waits up to t
// seconds (one byte); on a serial port the link lengthens the time-outs to t * 1000 + 1000 ms for
// the one exchange so that the host outwaits the reader, and sets them back afterwards whatever
// happened. USB has no serial time-outs: there the USB link's own first-report wait applies.
// An answer that ends inside the track lengths it announces, or a PIN answer of more than 255
// bytes (its length is one byte), gives -1 with no output written. PIN entries never appear in
// the frame trace.
#include <algorithm>
#include <array>
#include <cstdint>

#include "korvel.h"
#include "command_support.h"
#include "terminal_settings_counted_runs.h"

namespace korvel {
namespace {

constexpr uint8_t code_read_magnetic_stripe = 0x36;
constexpr uint8_t code_read_pin = 0x38;

uint32_t host_wait_ms(uint8_t seconds)
{
    return seconds * 1000u + 1000u;
}

// One exchange whose only data byte is the reader's waiting time.
reply exchange_waiting_on_holder(int32_t handle, uint8_t code, uint32_t wait_seconds,
                                 const trace_secrets& secrets = {})
{
    const auto seconds = static_cast<uint8_t>(wait_seconds);
    const std::array<uint8_t, 1> data{seconds};
    return exchange_waiting(handle, host_wait_ms(seconds), 1, code, data, secrets);
}

}  // namespace
}  // namespace korvel

using namespace korvel;

extern "C" {

KORVEL_API int32_t KORVEL_CALL qx_readmagcardall(int32_t handle, uint32_t wait_seconds, uint8_t* track1,
                                                 uint32_t* track1_length, uint8_t* track2,
                                                 uint32_t* track2_length, uint8_t* track3,
                                                 uint32_t* track3_length)
{
    return guarded(result::failed, [&] {
        const reply r = exchange_waiting_on_holder(handle, code_read_magnetic_stripe, wait_seconds);
        if (!r.ok()) return result::failed;
        const auto tracks = split_counted_runs<3>(r.data);
        if (!tracks) return result::failed;
        uint8_t* const buffers[3] = {track1, track2, track3};
        uint32_t* const lengths[3] = {track1_length, track2_length, track3_length};
        for (std::size_t i = 0; i < 3; ++i) {
            *lengths[i] = static_cast<uint32_t>((*tracks)[i].size());
            std::copy((*tracks)[i].begin(), (*tracks)[i].end(), buffers[i]);
        }
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_getinputpass(int32_t handle, uint32_t wait_seconds, uint8_t* pin_length,
                                               uint8_t* pin)
{
    return guarded(result::failed, [&] {
        const reply r = exchange_waiting_on_holder(handle, code_read_pin, wait_seconds, secret_answer);
        if (!r.ok() || r.data.size() > max_counted_answer) return result::failed;
        *pin_length = static_cast<uint8_t>(r.data.size());
        std::copy(r.data.begin(), r.data.end(), pin);
        return result::ok;
    });
}

}  // extern "C"

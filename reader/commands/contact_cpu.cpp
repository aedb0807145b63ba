// Contact CPU and SAM cards: card choice, reset with the ATR's protocol, APDU exchange.
// An APDU is at most 255 bytes by its one-byte length. A reset reply longer than 33 bytes is no
// ATR: it gives -1 and leaves the outputs, so that a caller's 33-byte buffer is never overrun.
// A hex twin whose text holds a non-hex character among those it converts sends nothing and
// gives -1.
#include <array>
#include <cstdint>
#include <vector>

#include "korvel.h"
#include "command_support.h"

namespace korvel {
namespace {

constexpr uint8_t code_set_cpu = 0x30;
constexpr uint8_t code_cpu_reset = 0x31;
constexpr uint8_t code_cpu_apdu = 0x32;
constexpr std::size_t max_atr = 33;

// 1 when the ATR's first TD byte announces T=1. T0 (index 1) tells by bits 0x10, 0x20, 0x40 which
// of TA1, TB1, TC1 precede TD1, and by 0x80 whether TD1 is there at all.
uint8_t atr_protocol(std::span<const uint8_t> atr)
{
    if (atr.size() < 3) return 0;
    const uint8_t t0 = atr[1];
    if (!(t0 & 0x80)) return 0;
    const std::size_t interface_bytes = ((t0 >> 4) & 1) + ((t0 >> 5) & 1) + ((t0 >> 6) & 1);
    const std::size_t td1 = 2 + interface_bytes;
    return td1 < atr.size() && (atr[td1] & 0x0F) == 1 ? 1 : 0;
}

reply reset_card(int32_t handle, uint8_t reset1, uint8_t reset2, uint8_t reset3)
{
    const std::array<uint8_t, 3> data{reset1, reset2, reset3};
    return exchange(handle, code_cpu_reset, data);
}

reply send_apdu(int32_t handle, uint8_t selector, uint8_t apdu_length, const uint8_t* apdu)
{
    std::vector<uint8_t> data{selector, apdu_length};
    data.insert(data.end(), apdu, apdu + apdu_length);
    return exchange(handle, code_cpu_apdu, data);
}

}  // namespace
}  // namespace korvel

using namespace korvel;

extern "C" {

KORVEL_API int32_t KORVEL_CALL qx_setcpu(int32_t handle, uint8_t card_choice)
{
    return guarded(result::failed, [&] {
        const std::array<uint8_t, 1> data{card_choice};
        return exchange_folded(handle, code_set_cpu, data);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_cpureset(int32_t handle, uint8_t reset1, uint8_t reset2, uint8_t reset3,
                                           uint8_t* atr_length, uint8_t* atr, uint8_t* protocol)
{
    return guarded(result::failed, [&] {
        const reply r = reset_card(handle, reset1, reset2, reset3);
        if (copy_reply_within(r, atr, max_atr) != 0) return result::failed;
        *atr_length = static_cast<uint8_t>(r.data.size());
        *protocol = atr_protocol(r.data);
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_cpureset_hex(int32_t handle, uint8_t reset1, uint8_t reset2, uint8_t reset3,
                                               uint8_t* atr_length, char* atr_hex, uint8_t* protocol)
{
    return guarded(result::failed, [&] {
        const reply r = reset_card(handle, reset1, reset2, reset3);
        if (write_hex_answer(r, r.data, max_atr, atr_length, atr_hex, true) != 0) return result::failed;
        *protocol = atr_protocol(r.data);
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_cpuapdu(int32_t handle, uint8_t selector, uint8_t apdu_length,
                                          const uint8_t* apdu, uint8_t* response_length, uint8_t* response,
                                          uint8_t)
{
    return guarded(result::failed, [&] {
        return copy_reply_with_length(send_apdu(handle, selector, apdu_length, apdu), response_length,
                                      response);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_cpuapdu_hex(int32_t handle, uint8_t selector, uint8_t apdu_length,
                                              const char* apdu_hex, uint8_t* response_length,
                                              char* response_hex, uint8_t)
{
    return guarded(result::failed, [&] {
        return with_hex_input(apdu_hex, apdu_length, [&](const uint8_t* apdu) {
            const reply r = send_apdu(handle, selector, apdu_length, apdu);
            return write_hex_answer(r, r.data, max_counted_answer, response_length, response_hex, true);
        });
    });
}

}  // extern "C"

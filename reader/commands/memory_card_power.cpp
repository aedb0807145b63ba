// The contact card type and its power: qx_inittype remembers the family and powers its card up,
// qx_down powers down the family last set (a contact CPU card by a reset, which the reader
// follows with deactivation).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "korvel.h"
#include "command_support.h"
#include "memory_card_io.h"

namespace korvel {
namespace {

// One value for the whole library, as the host sets the type once for every handle.
uint8_t card_type = 12;

struct power_commands {
    uint8_t up;
    uint8_t down;
};

std::optional<power_commands> memory_family(uint8_t type)
{
    switch (type) {
        case 4:
            return power_commands{0x90, 0x92};  // SLE4428
        case 16:
            return power_commands{0xA0, 0xA2};  // SLE4442
        case 64:
        case 192:
            return power_commands{0x80, 0x82};  // AT24Cxx
        default:
            return std::nullopt;  // contact CPU card
    }
}

constexpr std::array<uint8_t, 3> cpu_down_reset{0x03, 0x01, 0x03};

}  // namespace
}  // namespace korvel

using namespace korvel;

extern "C" {

KORVEL_API int32_t KORVEL_CALL qx_inittype(int32_t handle, uint8_t type)
{
    return guarded(result::failed, [&] {
        card_type = type;
        // The type is kept even when the card does not power up: the caller learns that from the
        // family's first command.
        if (const auto family = memory_family(type)) memory::bare_command(handle, family->up);
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_down(int32_t handle)
{
    return guarded(result::failed, [&] {
        if (const auto family = memory_family(card_type)) return memory::bare_command(handle, family->down);
        // The ATR of this reset is of no use here; the scratch takes any reply the reader sends.
        std::vector<uint8_t> atr(max_answer_data);
        uint8_t atr_length = 0;
        uint8_t protocol = 0;
        return fold(qx_cpureset(handle, cpu_down_reset[0], cpu_down_reset[1], cpu_down_reset[2], &atr_length,
                                atr.data(), &protocol));
    });
}

}  // extern "C"

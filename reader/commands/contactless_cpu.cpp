// Contactless CPU cards: activation, reset, raw protocol blocks and APDUs carried by the reader.
// Blocks and APDUs are at most 255 bytes by their one-byte lengths. A hex twin whose text holds a
// non-hex character among those it converts sends nothing and gives -1. An activation reply
// without its leading byte (empty) gives -1. The text twins of activation and reset take answers
// of up to 128 bytes (256 characters); a longer answer gives -1 with the text untouched.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "korvel.h"
#include "reader/commands/command_support.h"

namespace korvel {
namespace {

constexpr uint8_t code_activate = 0x50;
constexpr uint8_t code_reset = 0x51;
constexpr uint8_t code_block = 0x52;
constexpr uint8_t code_apdu = 0x54;
constexpr uint8_t max_text_answer = 128;

}  // namespace
}  // namespace korvel

using namespace korvel;

extern "C" {

KORVEL_API int32_t KORVEL_CALL qx_card_pro(int32_t handle, uint8_t* answer_length, uint8_t* answer)
{
    const reply r = exchange(handle, code_activate);
    if (!r.ok() || r.data.empty()) return -1;
    std::copy(r.data.begin() + 1, r.data.end(), answer);
    *answer_length = static_cast<uint8_t>(r.data.size() - 1);
    return 0;
}

KORVEL_API int32_t KORVEL_CALL qx_card_prohex(int32_t handle, uint8_t* answer_length, char* hex)
{
    // No NUL: the caller takes the text's length from the answer length.
    return with_hex_answer(answer_length, hex, false, max_text_answer,
                           [&](uint8_t* length, uint8_t* answer) { return qx_card_pro(handle, length, answer); });
}

KORVEL_API int32_t KORVEL_CALL qx_pro_reset(int32_t handle, uint8_t* answer_length, uint8_t* answer)
{
    return copy_reply_with_length(exchange(handle, code_reset), answer_length, answer);
}

KORVEL_API int32_t KORVEL_CALL qx_pro_resethex(int32_t handle, uint8_t* answer_length, char* hex)
{
    return with_hex_answer(answer_length, hex, true, max_text_answer,
                           [&](uint8_t* length, uint8_t* answer) { return qx_pro_reset(handle, length, answer); });
}

KORVEL_API int32_t KORVEL_CALL qx_pro_commandsource(int32_t handle, uint8_t block_length, const uint8_t* block,
                                                    uint8_t* answer_length, uint8_t* answer, uint8_t lead_byte)
{
    std::vector<uint8_t> data{lead_byte};
    data.insert(data.end(), block, block + block_length);
    return copy_reply_with_length(exchange(handle, code_block, data), answer_length, answer);
}

KORVEL_API int32_t KORVEL_CALL qx_pro_commandlink(int32_t handle, uint8_t apdu_length, const uint8_t* apdu,
                                                  uint8_t* answer_length, uint8_t* answer, uint8_t lead_byte,
                                                  uint8_t frame_size)
{
    std::vector<uint8_t> data{lead_byte, frame_size};
    data.insert(data.end(), apdu, apdu + apdu_length);
    return copy_reply_with_length(exchange(handle, code_apdu, data), answer_length, answer);
}

KORVEL_API int32_t KORVEL_CALL qx_pro_commandlink_hex(int32_t handle, uint8_t apdu_length, const char* apdu_hex,
                                                      uint8_t* answer_length, char* answer_hex, uint8_t lead_byte,
                                                      uint8_t frame_size)
{
    return with_hex_input(apdu_hex, apdu_length, [&](const uint8_t* apdu) {
        return with_hex_answer(answer_length, answer_hex, true, UINT8_MAX, [&](uint8_t* length, uint8_t* answer) {
            return qx_pro_commandlink(handle, apdu_length, apdu, length, answer, lead_byte, frame_size);
        });
    });
}

}  // extern "C"

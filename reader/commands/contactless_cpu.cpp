// Contactless CPU cards: activation, reset, raw protocol blocks and APDUs carried by the reader.
// Blocks and APDUs are at most 255 bytes by their one-byte lengths. A hex twin whose text holds a
// non-hex character among those it converts sends nothing and gives -1. An activation reply
// without its leading byte (empty) gives -1. The text twins of activation and reset take answers
// of up to 128 bytes (256 characters), the APDU's text twin up to 255; a longer answer gives -1
// with the text and length untouched.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "korvel.h"
#include "command_support.h"

namespace korvel {
namespace {

constexpr uint8_t code_activate = 0x50;
constexpr uint8_t code_reset = 0x51;
constexpr uint8_t code_block = 0x52;
constexpr uint8_t code_apdu = 0x54;
constexpr std::size_t max_text_answer = 128;

// The activation answer: the reply without its leading byte. A reply without that byte (empty) is
// no activation answer.
reply activate(int32_t handle)
{
    reply r = exchange(handle, code_activate);
    if (r.ok() && r.data.empty()) r.result = -1;
    return r;
}

std::span<const uint8_t> activation_answer(const reply& r)
{
    return r.ok() ? std::span<const uint8_t>(r.data).subspan(1) : std::span<const uint8_t>();
}

reply send_apdu(int32_t handle, uint8_t apdu_length, const uint8_t* apdu, uint8_t lead_byte,
                uint8_t frame_size)
{
    std::vector<uint8_t> data{lead_byte, frame_size};
    data.insert(data.end(), apdu, apdu + apdu_length);
    return exchange(handle, code_apdu, data);
}

}  // namespace
}  // namespace korvel

using namespace korvel;

extern "C" {

KORVEL_API int32_t KORVEL_CALL qx_card_pro(int32_t handle, uint8_t* answer_length, uint8_t* answer)
{
    return guarded(result::failed, [&] {
        const reply r = activate(handle);
        if (!r.ok()) return result::failed;
        const auto bytes = activation_answer(r);
        std::copy(bytes.begin(), bytes.end(), answer);
        *answer_length = static_cast<uint8_t>(bytes.size());
        return result::ok;
    });
}

KORVEL_API int32_t KORVEL_CALL qx_card_prohex(int32_t handle, uint8_t* answer_length, char* hex)
{
    return guarded(result::failed, [&] {
        // No NUL: the caller takes the text's length from the answer length.
        const reply r = activate(handle);
        return write_hex_answer(r, activation_answer(r), max_text_answer, answer_length, hex, false);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_pro_reset(int32_t handle, uint8_t* answer_length, uint8_t* answer)
{
    return guarded(result::failed, [&] {
        return copy_reply_with_length(exchange(handle, code_reset), answer_length, answer);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_pro_resethex(int32_t handle, uint8_t* answer_length, char* hex)
{
    return guarded(result::failed, [&] {
        const reply r = exchange(handle, code_reset);
        return write_hex_answer(r, r.data, max_text_answer, answer_length, hex, true);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_pro_commandsource(int32_t handle, uint8_t block_length,
                                                    const uint8_t* block, uint8_t* answer_length,
                                                    uint8_t* answer, uint8_t lead_byte)
{
    return guarded(result::failed, [&] {
        std::vector<uint8_t> data{lead_byte};
        data.insert(data.end(), block, block + block_length);
        return copy_reply_with_length(exchange(handle, code_block, data), answer_length, answer);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_pro_commandlink(int32_t handle, uint8_t apdu_length, const uint8_t* apdu,
                                                  uint8_t* answer_length, uint8_t* answer, uint8_t lead_byte,
                                                  uint8_t frame_size)
{
    return guarded(result::failed, [&] {
        return copy_reply_with_length(send_apdu(handle, apdu_length, apdu, lead_byte, frame_size),
                                      answer_length, answer);
    });
}

KORVEL_API int32_t KORVEL_CALL qx_pro_commandlink_hex(int32_t handle, uint8_t apdu_length,
                                                      const char* apdu_hex, uint8_t* answer_length,
                                                      char* answer_hex, uint8_t lead_byte, uint8_t frame_size)
{
    return guarded(result::failed, [&] {
        return with_hex_input(apdu_hex, apdu_length, [&](const uint8_t* apdu) {
            const reply r = send_apdu(handle, apdu_length, apdu, lead_byte, frame_size);
            return write_hex_answer(r, r.data, max_counted_answer, answer_length, answer_hex, true);
        });
    });
}

}  // extern "C"

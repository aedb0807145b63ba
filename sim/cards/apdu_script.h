// What a virtual CPU card answers to command APDUs: scripted responses by command, and the T=0
// exchange of a response's data through GET RESPONSE. Shared by the contact and contactless
// CPU card modules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvel::sim {

// Hex text (upper or lower case, spaces allowed between bytes) as bytes; nothing when malformed.
std::optional<std::vector<uint8_t>> parse_hex_bytes(std::string_view text);

class apdu_script {
public:
    // The response (data, SW1, SW2) to a command APDU.
    std::vector<uint8_t> respond(std::span<const uint8_t> apdu);
    // Sets the response to an APDU, both as hex text; false when either is malformed.
    bool script(std::string_view apdu_hex, std::string_view response_hex);
    void clear_pending() { pending_.clear(); }

    std::map<std::vector<uint8_t>, std::vector<uint8_t>> responses;
    // The response to any command without a scripted one: instruction not supported.
    std::vector<uint8_t> unscripted = {0x6D, 0x00};
    // A T=0 card answers a command that carries data, when its response has data, by 61 xx and
    // hands the data over through GET RESPONSE (00 C0 00 00 xx); a T=1 card answers in full.
    bool t0 = false;

private:
    std::vector<uint8_t> get_response(uint8_t expected);
    std::vector<uint8_t> pending_;
};

}  // namespace korvel::sim

/*
 * Plays a CPU card's side of an APDU exchange from a table of scripted answers. Hex text fills the
 * table, and each command is looked up by its exact bytes. Under T=0 an answer's data may be held
 * back in pending_ and collected in parts by later commands, so the order of calls matters.
 */
#include "apdu_script.h"

#include <algorithm>

namespace korvel::sim {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::vector<uint8_t> with_status(std::vector<uint8_t> data, uint8_t sw1, uint8_t sw2)
{
    data.push_back(sw1);
    data.push_back(sw2);
    return data;
}

bool is_get_response(std::span<const uint8_t> apdu)
{
    return apdu.size() == 5 && apdu[0] == 0x00 && apdu[1] == 0xC0 && apdu[2] == 0x00 && apdu[3] == 0x00;
}

}  // namespace

std::optional<std::vector<uint8_t>> parse_hex_bytes(std::string_view text)
{
    std::vector<uint8_t> bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // An odd digit at the end is malformed, and so is a space inside a byte: "0 0" fails, "00
        // 00" does not.
        if (i + 1 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i]), low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        i += 2;
    }
    return bytes;
}

bool apdu_script::script(std::string_view apdu_hex, std::string_view response_hex)
{
    auto apdu = parse_hex_bytes(apdu_hex);
    auto response = parse_hex_bytes(response_hex);
    if (!apdu || !response || response->size() < 2) return false;
    // Scripting the same APDU again replaces its response.
    responses[*apdu] = *response;
    return true;
}

std::vector<uint8_t> apdu_script::respond(std::span<const uint8_t> apdu)
{
    // Tested before pending_ is cleared, as GET RESPONSE needs those bytes; any other command
    // discards them.
    if (t0 && is_get_response(apdu)) return get_response(apdu[4]);
    pending_.clear();
    const auto it = responses.find(std::vector<uint8_t>(apdu.begin(), apdu.end()));
    const std::vector<uint8_t>& response = it == responses.end() ? unscripted : it->second;
    // Under T=0 only a command that carries data (more than the 5 header bytes) gets its answer's
    // data through GET RESPONSE; a command that asks for data alone is answered directly.
    if (!t0 || response.size() <= 2 || apdu.size() <= 5) return response;
    // Ten data bytes give 61 0A. Asking for 4 then returns four bytes and 61 06, and asking for 6
    // returns the rest and 90 00.
    pending_.assign(response.begin(), response.end() - 2);
    return {0x61, static_cast<uint8_t>(pending_.size())};
}

// Hands over up to `expected` bytes (0 meaning 256) of the kept response; 61 xx tells what is left.
std::vector<uint8_t> apdu_script::get_response(uint8_t expected)
{
    if (pending_.empty()) return {0x69, 0x85};
    // Asking for more than is left gives what is left, not an error.
    const std::size_t n = std::min<std::size_t>(expected == 0 ? 256 : expected, pending_.size());
    std::vector<uint8_t> part(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    if (pending_.empty()) return with_status(std::move(part), 0x90, 0x00);
    return with_status(std::move(part), 0x61, static_cast<uint8_t>(pending_.size()));
}

}  // namespace korvel::sim

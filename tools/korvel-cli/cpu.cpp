// Subcommands and demo steps of CPU cards: the contactless card (pro) and the contact slots (cpu).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/korvel-cli/cli.h"

namespace korvel::cli {

namespace {

// The reset parameter bytes the library itself uses for the contact card.
constexpr uint8_t reset_parameters[3] = {0x03, 0x01, 0x03};
// pro_apdu hands this and the frame size to qx_pro_commandlink unchanged with every APDU.
constexpr uint8_t pro_lead_byte = 0x00;
constexpr uint8_t pro_frame_size = 0x20;

int usage_error(const std::string& usage)
{
    // Exit code 2 tells a wrong command line from a failed operation, for which report gives 1.
    std::fprintf(stderr, "usage: korvel-cli %s\n", usage.c_str());
    return 2;
}

std::string status_word_words(uint8_t sw1, uint8_t sw2)
{
    // The families whose second byte carries a value are tested first, as the switch below only
    // matches whole words. 63C2, for example, gives "2 tries left".
    const int sw = sw1 << 8 | sw2;
    if (sw == 0x9000) return "success";
    // A second byte of 0 stands for 256 waiting bytes. 6110 gives 16 bytes and the command
    // 00C0000010, with the same byte as its Le.
    if (sw1 == 0x61)
        return std::to_string(sw2 ? sw2 : 256) + " response bytes waiting: send GET RESPONSE 00C00000" +
               hex(&sw2, 1);
    if (sw1 == 0x6C) return "wrong expected length: send again with Le " + hex(&sw2, 1);
    if (sw1 == 0x63 && (sw2 & 0xF0) == 0xC0) return std::to_string(sw2 & 0x0F) + " tries left";
    switch (sw) {
        case 0x6700:
            return "wrong length";
        case 0x6982:
            return "security status not satisfied";
        case 0x6983:
            return "authentication method blocked";
        case 0x6985:
            return "conditions of use not satisfied";
        case 0x6A82:
            return "file or application not found";
        case 0x6A86:
            return "wrong P1 P2";
        case 0x6D00:
            return "instruction not supported";
        case 0x6E00:
            return "class not supported";
        default:
            return "error reported by the card";
    }
}

void show_response(const uint8_t* response, uint8_t length)
{
    // Guards the subtractions below: the status word is the last two bytes, so a shorter answer
    // has none to split off.
    if (length < 2) {
        std::printf("response: %s (no status word)\n", hex(response, length).c_str());
        return;
    }
    std::printf("response data: %s\n", length > 2 ? hex(response, length - 2u).c_str() : "(none)");
    std::printf("status word: %s (%s)\n", hex(response + length - 2, 2).c_str(),
                status_word_words(response[length - 2], response[length - 1]).c_str());
}

int32_t pro_reset(int32_t handle)
{
    uint8_t length = 0;
    // The length comes back in one byte, so at most 255 bytes of this buffer are ever printed.
    std::vector<uint8_t> answer(2048);
    const int32_t result = qx_pro_reset(handle, &length, answer.data());
    if (result == 0)
        std::printf("contactless card answer to reset (%u bytes): %s\n", length,
                    hex(answer.data(), length).c_str());
    return result;
}

int pro_reset_command(context& ctx)
{
    // Extra arguments are refused before the card is touched.
    if (!ctx.args.empty()) return usage_error("pro reset");
    return report("reset the contactless CPU card", pro_reset(ctx.handle));
}

// The APDUs of the command line, each at most 255 bytes; empty when one is malformed.
std::vector<std::vector<uint8_t>> parse_apdus(const std::vector<std::string>& args, std::size_t first)
{
    // An empty result stands both for no arguments and for a malformed one, and callers answer
    // either with their usage text. One bad APDU discards the whole list, so a sequence is never
    // sent in part because of a typing error.
    std::vector<std::vector<uint8_t>> apdus;
    for (std::size_t i = first; i < args.size(); ++i) {
        auto apdu = parse_hex(args[i]);
        // The library calls take the APDU length as a uint8_t; a longer one would be cut by the
        // cast.
        if (!apdu || apdu->size() > 255) return {};
        apdus.push_back(std::move(*apdu));
    }
    return apdus;
}

// Sends the APDUs in turn, each after the answer to the one before (a GET RESPONSE can follow).
template <class Send>
int send_apdus(const std::vector<std::vector<uint8_t>>& apdus, Send&& send)
{
    // Only a failed library call ends the sequence. An error status word from the card, such as
    // 6A82, arrives with result 0, so it is shown and the next APDU still goes out.
    for (const auto& apdu : apdus) {
        uint8_t length = 0;
        std::vector<uint8_t> response(2048);
        const int32_t result = send(apdu, &length, response.data());
        if (result == 0) show_response(response.data(), length);
        if (report("APDU " + hex(apdu.data(), apdu.size()), result) != 0) return 1;
    }
    return 0;
}

int pro_apdu(context& ctx)
{
    // All APDUs are parsed before the reset, so a usage error leaves the card alone.
    const auto apdus = parse_apdus(ctx.args, 0);
    if (apdus.empty()) return usage_error("pro apdu HEX [HEX ...]   (each at most 255 bytes)");
    if (report("reset the contactless CPU card", pro_reset(ctx.handle)) != 0) return 1;
    // Adapts the contactless call to the shape send_apdus expects; cpu_apdu does the same for the
    // contact slots.
    return send_apdus(apdus, [&](const std::vector<uint8_t>& apdu, uint8_t* length, uint8_t* response) {
        return qx_pro_commandlink(ctx.handle, static_cast<uint8_t>(apdu.size()), apdu.data(), length,
                                  response, pro_lead_byte, pro_frame_size);
    });
}

// Chooses the contact slot and powers its card up; prints the ATR and its protocol.
int32_t cpu_reset(int32_t handle, uint8_t slot)
{
    // The slot is chosen before the reset, because qx_cpureset takes no slot number. A refusal
    // returns here, and the caller reports its code.
    const int32_t chosen = qx_setcpu(handle, slot);
    if (chosen != 0) {
        std::printf("the reader refused contact slot %u\n", slot);
        return chosen;
    }
    uint8_t length = 0, protocol = 0;
    // 33 bytes is the longest ATR that ISO 7816-3 allows: the initial character and 32 more.
    uint8_t atr[33];
    const int32_t result = qx_cpureset(handle, reset_parameters[0], reset_parameters[1], reset_parameters[2],
                                       &length, atr, &protocol);
    if (result == 0)
        std::printf("slot %u answer to reset (%u bytes): %s, protocol T=%u\n", slot, length,
                    hex(atr, length).c_str(), protocol);
    return result;
}

std::optional<uint8_t> parse_slot(const std::string& text)
{
    // Checks only that the number fits the byte qx_setcpu takes; whether the slot exists is left
    // to the reader, whose refusal cpu_reset prints.
    const auto n = parse_number(text, 0, 255);
    if (!n) return std::nullopt;
    return static_cast<uint8_t>(*n);
}

int cpu_reset_command(context& ctx)
{
    // Without an argument the user card in slot 0 is meant. A malformed slot gives none and leads
    // to the usage text.
    const auto slot = ctx.args.empty() ? std::optional<uint8_t>{0} : parse_slot(ctx.args[0]);
    if (ctx.args.size() > 1 || !slot)
        return usage_error("cpu reset [SLOT]   (0 the user card, 1 to 4 the SAM slots)");
    return report("reset the contact card in slot " + std::to_string(*slot), cpu_reset(ctx.handle, *slot));
}

int cpu_apdu(context& ctx)
{
    static const std::string usage =
        "cpu apdu [--slot N] HEX [HEX ...]   (each at most 255 bytes; slot 0 unless given)";
    // The option is recognised only as the first argument; later on it would be parsed as hex and
    // refused.
    const bool slot_given = !ctx.args.empty() && ctx.args[0] == "--slot";
    const auto slot = !slot_given           ? std::optional<uint8_t>{0}
                      : ctx.args.size() > 1 ? parse_slot(ctx.args[1])
                                            : std::nullopt;
    // Skips the option and its number. A lone --slot starts past the end of the arguments, which
    // yields no APDUs and so the usage text.
    const auto apdus = parse_apdus(ctx.args, slot_given ? 2 : 0);
    if (!slot || apdus.empty()) return usage_error(usage);
    // Each run powers the card up anew, so state from an earlier command, such as a selected file,
    // is not carried over.
    if (report("reset the contact card in slot " + std::to_string(*slot), cpu_reset(ctx.handle, *slot)) != 0)
        return 1;
    return send_apdus(apdus, [&](const std::vector<uint8_t>& apdu, uint8_t* length, uint8_t* response) {
        return qx_cpuapdu(ctx.handle, *slot, static_cast<uint8_t>(apdu.size()), apdu.data(), length, response,
                          0);
    });
}

// Constructing these namespace-scope objects enters the subcommands in the list before main runs;
// nothing else here refers to them.
const subcommand_registration pro_reset_registration{
    {"pro reset", "", "resets the contactless CPU card and shows its answer (0x51)", pro_reset_command}};
const subcommand_registration pro_apdu_registration{
    {"pro apdu", "HEX [HEX ...]", "resets the contactless CPU card and sends it APDUs in turn (0x51, 0x54)",
     pro_apdu}};
const subcommand_registration cpu_reset_registration{
    {"cpu reset", "[SLOT]", "powers up a contact card and shows its ATR and protocol (0x30, 0x31)",
     cpu_reset_command}};
const subcommand_registration cpu_apdu_registration{
    {"cpu apdu", "[--slot N] HEX [HEX ...]",
     "powers up a contact card and sends it APDUs in turn (0x30-0x32)", cpu_apdu}};

const demo_registration contact_step{
    {140, "contact CPU card: reset, then GET CHALLENGE (0x30-0x32)", [](context& ctx) {
         // Works on a copy, so the arguments set here do not leak into the context of later steps.
         // 0084000008 is GET CHALLENGE with Le 08, asking for 8 random bytes, and with no --slot
         // it goes to slot 0.
         context step = ctx;
         step.args = {"0084000008"};
         return cpu_apdu(step) == 0;
     }}};

const demo_registration contactless_step{
    {150, "contactless CPU card: reset, then GET CHALLENGE (0x51, 0x54)", [](context& ctx) {
         context step = ctx;
         step.args = {"0084000008"};
         // Success means that the reset and the exchange worked; the card's status word is printed
         // but does not decide the result.
         return pro_apdu(step) == 0;
     }}};

}  // namespace

}  // namespace korvel::cli

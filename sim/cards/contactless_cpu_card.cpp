// The virtual reader's contactless CPU card.
#include "contactless_cpu_card.h"

namespace korvel::sim {

namespace {

answer status(uint8_t s)
{
    return {s, {}};
}

// Protocol control bytes of ISO/IEC 14443-4 blocks.
bool is_i_block(uint8_t pcb)
{
    // The mask leaves out bit 0, the block number, so 0x02 and 0x03 both pass.
    return (pcb & 0xE2) == 0x02;
}
bool is_r_block(uint8_t pcb)
{
    // Bit 4, which tells ACK from NAK, is masked out too, so 0xA2 and 0xB3 are both R-blocks.
    return (pcb & 0xE6) == 0xA2;
}
constexpr uint8_t s_deselect = 0xC2;

}  // namespace

contactless_cpu_card::contactless_cpu_card()
{
    apdus.script("0084000008", "1122334455667788 9000");
}

std::string_view contactless_cpu_card::name() const
{
    return "contactless_cpu";
}

void contactless_cpu_card::attach(virtual_reader& reader)
{
    // Both commands activate the card; they differ only in whether the SAK leads the reply.
    reader.on(0x50, [this](std::span<const uint8_t> d) { return activate(d, true); });
    reader.on(0x51, [this](std::span<const uint8_t> d) { return activate(d, false); });
    reader.on(0x52, [this](std::span<const uint8_t> d) { return block(d); });
    reader.on(0x54, [this](std::span<const uint8_t> d) { return apdu(d); });
}

// Keys: present = yes|no, sak = 1 byte hex, ats = HEX, apdu.COMMAND = RESPONSE.
bool contactless_cpu_card::configure(std::string_view key, std::string_view value)
{
    if (key == "present") {
        present = value == "yes";
        return value == "yes" || value == "no";
    }
    // Taken before the hex check below, since an APDU's response goes to the script as text.
    if (key.starts_with("apdu.")) return apdus.script(key.substr(5), value);
    const auto bytes = parse_hex_bytes(value);
    if (!bytes) return false;
    if (key == "ats") {
        ats = *bytes;
        return true;
    }
    if (key == "sak" && bytes->size() == 1) {
        sak = (*bytes)[0];
        return true;
    }
    return false;
}

// With the default values the 0x50 reply is 0x20 followed by the 12 ATS bytes, 13 in all.
answer contactless_cpu_card::activate(std::span<const uint8_t> d, bool with_sak)
{
    if (!d.empty()) return status(status_bad_parameters);
    if (!present) return status(status_no_card);
    active = true;
    std::vector<uint8_t> reply;
    if (with_sak) reply.push_back(sak);
    reply.insert(reply.end(), ats.begin(), ats.end());
    return {0, reply};
}

// One block the caller built (after the reader's leading byte): an I-block carries an APDU and is
// answered by an I-block of the same number; R-blocks are acknowledged; DESELECT ends the session.
answer contactless_cpu_card::block(std::span<const uint8_t> d)
{
    // The PCB is the second byte, so two bytes are the least a block can have.
    if (d.size() < 2) return status(status_bad_parameters);
    if (!present) return status(status_no_card);
    if (!active) return status(status_not_activated);
    const uint8_t pcb = d[1];
    if (is_i_block(pcb)) {
        // The reply copies the block number: 0x03 is answered by 0x03 and then the response.
        std::vector<uint8_t> reply{static_cast<uint8_t>(0x02 | (pcb & 0x01))};
        const auto response = apdus.respond(d.subspan(2));
        reply.insert(reply.end(), response.begin(), response.end());
        return {0, reply};
    }
    // 0xB3 gets 0xA3: an acknowledgement with the same block number.
    if (is_r_block(pcb)) return {0, {static_cast<uint8_t>(0xA2 | (pcb & 0x01))}};
    if (pcb == s_deselect) {
        // From here block and apdu answer status_not_activated until 0x50 or 0x51 comes again.
        active = false;
        return {0, {s_deselect}};
    }
    return status(status_bad_parameters);
}

// Needs the same active session as block but carries no protocol byte. The first two bytes are
// skipped unread, and exactly two leave an empty APDU.
answer contactless_cpu_card::apdu(std::span<const uint8_t> d)
{
    if (d.size() < 2) return status(status_bad_parameters);
    if (!present) return status(status_no_card);
    if (!active) return status(status_not_activated);
    return {0, apdus.respond(d.subspan(2))};
}

static const module_registration registration{
    []() -> std::unique_ptr<card_module> { return std::make_unique<contactless_cpu_card>(); }};

}  // namespace korvel::sim

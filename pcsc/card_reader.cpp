#include "pcsc/card_reader.h"

#include <array>

#include "korvel.h"
#include "pcsc/answer_to_reset.h"

namespace korvel::pcsc {

namespace {

constexpr uint32_t serial_baud = 115200;
constexpr int32_t first_usb_port = 100;
// The reset parameters the library itself uses for contact CPU cards.
constexpr uint8_t reset_parameters[] = {0x03, 0x01, 0x03};
constexpr uint8_t apdu_selector = 0;
constexpr uint8_t contactless_lead_byte = 0;
constexpr uint8_t s_block_deselect = 0xC2;
// Answers come as hex text: the library measures them exactly and refuses those longer than its
// one-byte length can tell (255 bytes).
constexpr std::size_t max_answer = 255;
using answer_text = std::array<char, 2 * max_answer + 1>;

std::vector<uint8_t> from_hex(const char* hex, uint8_t length)
{
    std::vector<uint8_t> bytes(length);
    if (length > 0 && a_hex(hex, bytes.data(), length) != length) bytes.clear();
    return bytes;
}

}  // namespace

std::unique_ptr<card_reader> card_reader::open_device(const std::string& device_name)
{
    if (device_name.starts_with("usb:")) return open_port(first_usb_port);
    const int32_t handle = QX_init_comm(device_name.c_str(), serial_baud);
    if (handle <= 0) return nullptr;
    return std::unique_ptr<card_reader>(new card_reader(handle));
}

std::unique_ptr<card_reader> card_reader::open_port(int32_t port)
{
    const int32_t handle = qx_init(port, serial_baud);
    if (handle <= 0) return nullptr;
    return std::unique_ptr<card_reader>(new card_reader(handle));
}

card_reader::card_reader(int32_t handle) : handle_(handle)
{
    count_sam_slots();
}

card_reader::~card_reader()
{
    qx_exit(handle_);
}

// The user card is choice 0; the SAM slots are the choices after it that the reader accepts.
void card_reader::count_sam_slots()
{
    slots_.push_back(slot{});
    for (uint8_t choice = 1; choice <= max_sam_slots && choose(choice); ++choice) {
        slot sam;
        sam.card_choice = choice;
        slots_.push_back(sam);
    }
    slot contactless;
    contactless.kind = slot_kind::contactless;
    slots_.push_back(contactless);
}

bool card_reader::choose(uint8_t card_choice)
{
    if (card_choice_ == card_choice) return true;
    card_choice_ = qx_setcpu(handle_, card_choice) == 0 ? card_choice : -1;
    return card_choice_ == card_choice;
}

// Powers the card up (a contact reset, or a contactless activation or reset) and keeps its ATR.
bool card_reader::start_card(slot& s, bool reset)
{
    answer_text hex{};
    uint8_t length = 0;
    if (s.kind == slot_kind::contact) {
        uint8_t protocol = 0;
        if (!choose(s.card_choice) ||
            qx_cpureset_hex(handle_, reset_parameters[0], reset_parameters[1], reset_parameters[2], &length,
                            hex.data(), &protocol) != 0)
            return false;
        s.atr = from_hex(hex.data(), length);
        s.t1 = protocol == 1;
        return !s.atr.empty() && s.atr.size() <= MAX_ATR_SIZE;
    }
    const int32_t r =
        reset ? qx_pro_resethex(handle_, &length, hex.data()) : qx_card_prohex(handle_, &length, hex.data());
    if (r != 0) return false;
    const auto ats = from_hex(hex.data(), length);
    if (ats.empty()) return false;
    s.atr = contactless_atr(ats);
    s.frame_size = contactless_frame_size(ats);
    return true;
}

// The reader has no presence signal of its own: a card is present when it can be powered up.
RESPONSECODE card_reader::probe(slot& s)
{
    if (start_card(s, false)) return IFD_ICC_PRESENT;
    s.atr.clear();
    reader_answers();
    return IFD_ICC_NOT_PRESENT;
}

// A reader that is gone holds no cards: pcscd ends the sessions on them as for removed cards (a
// serial reader stays in its list; a USB reader is taken away by pcscd's hot-plug).
RESPONSECODE card_reader::presence(std::size_t index)
{
    slot& s = slots_.at(index);
    if (gone_) {
        s.atr.clear();
        s.powered = false;
        return IFD_ICC_NOT_PRESENT;
    }
    if (s.lost) {
        s.lost = false;
        return IFD_ICC_NOT_PRESENT;
    }
    // Powering the card up again would reset the session its application holds.
    if (s.powered) return IFD_ICC_PRESENT;
    return probe(s);
}

RESPONSECODE card_reader::power(std::size_t index, DWORD action)
{
    if (gone_) return IFD_NO_SUCH_DEVICE;
    slot& s = slots_.at(index);
    s.lost = false;
    switch (action) {
        case IFD_POWER_DOWN:
            s.powered = false;
            // A contact card has no power-off command; a contactless card is deselected.
            if (s.kind == slot_kind::contactless) {
                uint8_t length = 0;
                std::array<uint8_t, 2048> answer{};
                qx_pro_commandsource(handle_, 1, &s_block_deselect, &length, answer.data(),
                                     contactless_lead_byte);
            }
            return IFD_SUCCESS;
        case IFD_POWER_UP:
        case IFD_RESET:
            s.powered = start_card(s, action == IFD_RESET && s.powered);
            if (s.powered) return IFD_SUCCESS;
            s.atr.clear();
            return reader_answers() ? IFD_ERROR_POWER_ACTION : IFD_NO_SUCH_DEVICE;
        default:
            return IFD_NOT_SUPPORTED;
    }
}

// Contact cards speak the protocol their ATR announces; the reader carries a contactless card's
// APDUs itself, so either protocol serves there.
RESPONSECODE card_reader::set_protocol(std::size_t index, DWORD protocol) const
{
    const slot& s = slots_.at(index);
    if (s.kind == slot_kind::contactless)
        return protocol == SCARD_PROTOCOL_T0 || protocol == SCARD_PROTOCOL_T1 ? IFD_SUCCESS
                                                                              : IFD_PROTOCOL_NOT_SUPPORTED;
    return protocol == (s.t1 ? SCARD_PROTOCOL_T1 : SCARD_PROTOCOL_T0) ? IFD_SUCCESS
                                                                      : IFD_PROTOCOL_NOT_SUPPORTED;
}

RESPONSECODE card_reader::transmit(std::size_t index, std::span<const uint8_t> command, uint8_t* response,
                                   DWORD* length)
{
    if (gone_) return IFD_NO_SUCH_DEVICE;
    slot& s = slots_.at(index);
    if (!s.powered) return IFD_ICC_NOT_PRESENT;
    if (command.size() > max_answer) return IFD_COMMUNICATION_ERROR;
    std::array<char, 2 * max_answer + 1> command_hex{};
    hex_a(command.data(), command_hex.data(), static_cast<uint32_t>(command.size()));
    const auto command_length = static_cast<uint8_t>(command.size());
    answer_text hex{};
    uint8_t answer_length = 0;
    const int32_t r =
        s.kind == slot_kind::contact
            ? (choose(s.card_choice) ? qx_cpuapdu_hex(handle_, apdu_selector, command_length,
                                                      command_hex.data(), &answer_length, hex.data(), 0)
                                     : -1)
            : qx_pro_commandlink_hex(handle_, command_length, command_hex.data(), &answer_length, hex.data(),
                                     contactless_lead_byte, s.frame_size);
    // A response holds at least the status word.
    if (r != 0 || answer_length < 2) return exchange_failed(s);
    const auto bytes = from_hex(hex.data(), answer_length);
    if (bytes.empty()) return exchange_failed(s);
    if (bytes.size() > *length) return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::copy(bytes.begin(), bytes.end(), response);
    *length = static_cast<DWORD>(bytes.size());
    return IFD_SUCCESS;
}

// The card's session is over: pcscd hears of an absent card at its next look, and a card still
// there is found again by powering it up.
RESPONSECODE card_reader::exchange_failed(slot& s)
{
    s.powered = false;
    s.lost = true;
    s.atr.clear();
    return reader_answers() ? IFD_COMMUNICATION_ERROR : IFD_NO_SUCH_DEVICE;
}

// A reader that no longer answers its version request is gone (unplugged, or its line closed).
bool card_reader::reader_answers()
{
    std::array<char, 4096> version{};
    if (!gone_ && qx_getver(handle_, version.data()) != 0) gone_ = true;
    if (gone_) card_choice_ = -1;
    return !gone_;
}

}  // namespace korvel::pcsc

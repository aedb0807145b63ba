// One reader as pcscd sees it: a Korvel handle and its slots (the contact user card, each SAM
// slot the reader has, and contactless CPU cards), with what the driver knows of each slot's card.
// Not thread-safe: the caller holds the driver's lock around every call (Korvel takes one call at
// a time, and the slots share the handle and the reader's card choice).
#pragma once

// pcsc-lite declares the driver's entry points without C linkage of their own.
extern "C" {
#include <ifdhandler.h>
}

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvel::pcsc {

enum class slot_kind { contact, contactless };

struct slot {
    slot_kind kind = slot_kind::contact;
    uint8_t card_choice = 0;   // contact slots: the reader's card choice (0 the user card)
    std::vector<uint8_t> atr;  // empty while no card is known
    bool powered = false;      // powered up for pcscd: the card's session must not be reset
    bool lost = false;         // an exchange with the powered card failed: reported absent once
    bool t1 = false;           // contact cards: the ATR announces T=1
    uint8_t frame_size = 32;   // contactless cards: the block size the card takes
};

inline constexpr uint8_t max_sam_slots = 8;

class card_reader {
public:
    // Opens the reader a device name names: "usb:..." (the hot-plug names, and usb:0471/7003 in a
    // reader.conf) opens the USB reader, anything else is a serial device path. The channel form
    // opens qx_init's port number. nullptr when no reader answers.
    static std::unique_ptr<card_reader> open_device(const std::string& device_name);
    static std::unique_ptr<card_reader> open_port(int32_t port);
    ~card_reader();
    card_reader(const card_reader&) = delete;
    card_reader& operator=(const card_reader&) = delete;

    std::size_t slot_count() const { return slots_.size(); }
    const slot& at(std::size_t index) const { return slots_.at(index); }

    RESPONSECODE presence(std::size_t index);
    RESPONSECODE power(std::size_t index, DWORD action);
    RESPONSECODE set_protocol(std::size_t index, DWORD protocol) const;
    // command: the APDU; response: capacity in *length, answer length out.
    RESPONSECODE transmit(std::size_t index, std::span<const uint8_t> command, uint8_t* response,
                          DWORD* length);
    // pcscd says the device was unplugged: nothing more is sent to it.
    void device_removed() { gone_ = true; }

private:
    explicit card_reader(int32_t handle);
    void count_sam_slots();
    bool choose(uint8_t card_choice);
    bool start_card(slot& s, bool reset);
    RESPONSECODE probe(slot& s);
    RESPONSECODE exchange_failed(slot& s);
    bool reader_answers();

    int32_t handle_;
    int card_choice_ = -1;  // the reader's current choice, -1 when unknown
    bool gone_ = false;
    std::vector<slot> slots_;
};

}  // namespace korvel::pcsc

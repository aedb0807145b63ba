#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual_reader.h"

namespace korvel::sim {

// The reader's identity-card module: 0x53 looks for a card, 0x01 reads its text record (UCS-2LE
// fields padded with spaces) and its photo.
class identity_card final : public card_module {
public:
    static constexpr uint8_t status_no_card = 0x80;
    static constexpr uint8_t status_read_failed = 0x81;

    identity_card();
    std::string_view name() const override;
    void attach(virtual_reader& reader) override;
    bool configure(std::string_view key, std::string_view value) override;

    // The read command's answer data: three bytes the host does not examine, the text record's
    // length T and the photo's length P (big-endian), the text record and the photo.
    std::vector<uint8_t> read_answer() const;

    bool present = true;
    // The fields as the card holds them; the record pads them with spaces or cuts them to width.
    std::u16string holder_name = u"张伟";
    std::u16string sex = u"1";
    std::u16string nation = u"01";
    std::u16string birth = u"19850316";
    std::u16string address = u"北京市朝阳区建国路88号院3号楼1502室";
    std::u16string id_number = u"110105198503160014";
    std::u16string department = u"北京市公安局朝阳分局";
    std::u16string expire_day = u"2015052020350520";
    std::vector<uint8_t> photo;  // sent as it is
    uint16_t text_length = 256;  // T: the 220 bytes of fields, then spaces
    int failing_reads = 0;       // reads still to fail with status_read_failed
};

}  // namespace korvel::sim

// The virtual reader's identity-card module.
#include "identity_card.h"

#include <algorithm>
#include <memory>

#include "apdu_script.h"
#include "identity_card_text.h"
#include "byte_order.h"

namespace korvel::sim {

namespace {

constexpr uint8_t command_search = 0x53;
constexpr uint8_t command_read = 0x01;
constexpr uint8_t unexamined_header[] = {0x00, 0x00, 0x90};
constexpr std::size_t photo_size = 1024;

// Ties a configure key to the member that holds its text and to its width in the record, so
// read_answer and configure work from one table.
struct text_field {
    std::u16string identity_card::*value;
    std::size_t characters;
    std::string_view key;
};

// The order here is the order in the record. The widths add up to 110 characters, 220 bytes; a
// change to one of them moves the fields after it.
constexpr text_field fields[] = {
    {&identity_card::holder_name, 15, "name"},      {&identity_card::sex, 1, "sex"},
    {&identity_card::nation, 2, "nation"},          {&identity_card::birth, 8, "birth"},
    {&identity_card::address, 35, "address"},       {&identity_card::id_number, 18, "id_number"},
    {&identity_card::department, 15, "department"}, {&identity_card::expire_day, 16, "expire_day"},
};

// Low byte first: '1' (0x0031) becomes 0x31 0x00.
void append_ucs2le(std::vector<uint8_t>& out, char16_t c)
{
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
}

// A photo in the card's size; its bytes mean nothing, zeros among them.
std::vector<uint8_t> sample_photo()
{
    std::vector<uint8_t> photo(photo_size);
    // The remainder runs from 0 to 250: byte 7 is 259 % 251 = 8, and bytes 0, 251 and 502 are
    // zero.
    for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<uint8_t>(i * 37 % 251);
    return photo;
}

}  // namespace

identity_card::identity_card() : photo(sample_photo()) {}

std::string_view identity_card::name() const
{
    return "identity_card";
}

void identity_card::attach(virtual_reader& reader)
{
    reader.on(command_search, [this](std::span<const uint8_t>) {
        return answer{present ? uint8_t{0} : status_no_card, {}};
    });
    reader.on(command_read, [this](std::span<const uint8_t>) {
        if (!present) return answer{status_no_card, {}};
        // With 2 here, two reads fail and the third succeeds. A read with no card returns earlier
        // and uses none of them up.
        if (failing_reads > 0) {
            --failing_reads;
            return answer{status_read_failed, {}};
        }
        return answer{0, read_answer()};
    });
}

// With the defaults: 3 header bytes, lengths 0x0100 and 0x0400, 256 bytes of text and 1024 of
// photo, 1287 in all.
std::vector<uint8_t> identity_card::read_answer() const
{
    std::vector<uint8_t> text;
    for (const text_field& f : fields) {
        const std::u16string& value = this->*f.value;
        for (std::size_t i = 0; i < f.characters; ++i)
            append_ucs2le(text, i < value.size() ? value[i] : u' ');
    }
    while (text.size() < text_length) append_ucs2le(text, u' ');
    // Padding grows two bytes at a time, so this trims the extra byte of an odd text_length and
    // cuts the fields when it is under 220.
    text.resize(text_length);

    std::vector<uint8_t> out(std::begin(unexamined_header), std::end(unexamined_header));
    append_be16(out, static_cast<uint16_t>(text.size()));
    append_be16(out, static_cast<uint16_t>(photo.size()));
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), photo.begin(), photo.end());
    return out;
}

// Keys: present = yes | no; name, sex, nation, birth, address, id_number, department,
// expire_day = TEXT (UTF-8); photo = HEX.
bool identity_card::configure(std::string_view key, std::string_view value)
{
    if (key == "present") {
        const auto yes = parse_yes_no(value);
        if (yes) present = *yes;
        return yes.has_value();
    }
    if (key == "photo") {
        auto bytes = parse_hex_bytes(value);
        if (!bytes) return false;
        photo = std::move(*bytes);
        return true;
    }
    const auto field =
        std::find_if(std::begin(fields), std::end(fields), [&](const text_field& f) { return f.key == key; });
    if (field == std::end(fields)) return false;
    // Text wider than its field is accepted and stored whole; read_answer cuts it. Text that does
    // not convert leaves the old value.
    auto text = ucs2_from_utf8(value);
    if (!text) return false;
    this->*field->value = std::move(*text);
    return true;
}

static const module_registration registration{
    []() -> std::unique_ptr<card_module> { return std::make_unique<identity_card>(); }};

}  // namespace korvel::sim

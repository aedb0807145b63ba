// The virtual reader's social-security card module.
#include "social_security_card.h"

#include <algorithm>
#include <memory>

#include "apdu_script.h"
#include "identity_card_text.h"

namespace korvel::sim {

namespace {

constexpr uint8_t command_card_info = 0xE7;

struct text_field {
    std::size_t offset;
    std::size_t width;
};
// The fields lie end to end: each offset is the previous offset plus its width, as in 33 + 10 =
// 43. The last ends at 104 + 16 = 120, where field 8 starts, and its seven bytes fill the record
// to 127. A changed width moves all that follows.
constexpr text_field text_fields[] = {{0, 33}, {33, 10}, {43, 9}, {52, 19}, {71, 31}, {102, 2}, {104, 16}};
constexpr std::size_t field8_offset = 120;

}  // namespace

std::string_view social_security_card::name() const
{
    return "social_security_card";
}

void social_security_card::attach(virtual_reader& reader)
{
    // The record is built anew for each request, so configured changes show in the next answer.
    reader.on(command_card_info, [this](std::span<const uint8_t>) {
        return present ? answer{0, record()} : answer{status_no_card, {}};
    });
}

std::vector<uint8_t> social_security_card::record() const
{
    std::vector<uint8_t> out(record_size, 0);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The limit keeps a long text out of the next field. A text of 40 bytes in field 1 is cut
        // to 33 and then has no NUL after it.
        const std::size_t n = std::min(texts[i].size(), text_fields[i].width);
        std::copy_n(texts[i].begin(), n, out.begin() + static_cast<std::ptrdiff_t>(text_fields[i].offset));
    }
    std::copy(field8.begin(), field8.end(), out.begin() + field8_offset);
    return out;
}

// Keys: present = yes | no; field1 to field7 = TEXT (UTF-8, held as GBK); field8 = 14 hex digits.
bool social_security_card::configure(std::string_view key, std::string_view value)
{
    if (key == "present") {
        const auto yes = parse_yes_no(value);
        if (yes) present = *yes;
        return yes.has_value();
    }
    if (key == "field8") {
        const auto bytes = parse_hex_bytes(value);
        // The size must be exactly seven, because the copy below goes into a fixed array.
        if (!bytes || bytes->size() != field8.size()) return false;
        std::copy(bytes->begin(), bytes->end(), field8.begin());
        return true;
    }
    // The length is tested first so that key[5] exists. "field3" passes and selects index 2.
    if (key.size() != 6 || !key.starts_with("field") || key[5] < '1' || key[5] > '7') return false;
    auto text = convert_encoding(value, "UTF-8", "GBK");
    // A text that cannot be converted leaves the field's old value. Its width is not checked here;
    // record() cuts it, counting GBK bytes.
    if (!text) return false;
    texts[static_cast<std::size_t>(key[5] - '1')] = std::move(*text);
    return true;
}

static const module_registration registration{
    []() -> std::unique_ptr<card_module> { return std::make_unique<social_security_card>(); }};

}  // namespace korvel::sim

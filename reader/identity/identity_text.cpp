// Decoding the identity card's text record: the UCS-2LE fields converted through the C library's
// locale into the user's default multibyte code page, and the sex and nation codes turned into
// their fixed names, which are GBK bytes whatever that code page is; and beside them the same
// texts in UTF-8, which need no code page.
#include <algorithm>
#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>

#include "identity_record.h"
#include "reader/link/link.h"

namespace korvel {

namespace {

constexpr std::size_t answer_header_size = 7;  // three bytes not examined, T and P
constexpr std::size_t used_text_size = 220;    // the eight fields; the rest of the record is unused

// A field's place in the text record, in bytes.
struct text_field {
    std::size_t offset;
    std::size_t width;
};

// A fixed name in both encodings the library hands out.
struct fixed_name {
    const char* gbk;
    const char* utf8;
};

constexpr fixed_name male = {"\xC4\xD0", "男"};
constexpr fixed_name female = {"\xC5\xAE", "女"};

// The nationalities of the national code table, codes 1 to 56 in order.
constexpr fixed_name nations[] = {
    {"\xBA\xBA\xD7\xE5", "汉族"},                                // 01
    {"\xC3\xC9\xB9\xC5\xD7\xE5", "蒙古族"},                      // 02
    {"\xBB\xD8\xD7\xE5", "回族"},                                // 03
    {"\xB2\xD8\xD7\xE5", "藏族"},                                // 04
    {"\xCE\xAC\xCE\xE1\xB6\xFB\xD7\xE5", "维吾尔族"},            // 05
    {"\xC3\xE7\xD7\xE5", "苗族"},                                // 06
    {"\xD2\xCD\xD7\xE5", "彝族"},                                // 07
    {"\xD7\xB3\xD7\xE5", "壮族"},                                // 08
    {"\xB2\xBC\xD2\xC0\xD7\xE5", "布依族"},                      // 09
    {"\xB3\xAF\xCF\xCA\xD7\xE5", "朝鲜族"},                      // 10
    {"\xC2\xFA\xD7\xE5", "满族"},                                // 11
    {"\xB6\xB1\xD7\xE5", "侗族"},                                // 12
    {"\xD1\xFE\xD7\xE5", "瑶族"},                                // 13
    {"\xB0\xD7\xD7\xE5", "白族"},                                // 14
    {"\xCD\xC1\xBC\xD2\xD7\xE5", "土家族"},                      // 15
    {"\xB9\xFE\xC4\xE1\xD7\xE5", "哈尼族"},                      // 16
    {"\xB9\xFE\xC8\xF8\xBF\xCB\xD7\xE5", "哈萨克族"},            // 17
    {"\xB4\xF6\xD7\xE5", "傣族"},                                // 18
    {"\xC0\xE8\xD7\xE5", "黎族"},                                // 19
    {"\xC0\xFC\xCB\xDB\xD7\xE5", "傈僳族"},                      // 20
    {"\xD8\xF4\xD7\xE5", "佤族"},                                // 21
    {"\xEE\xB4\xD7\xE5", "畲族"},                                // 22
    {"\xB8\xDF\xC9\xBD\xD7\xE5", "高山族"},                      // 23
    {"\xC0\xAD\xEC\xEF\xD7\xE5", "拉祜族"},                      // 24
    {"\xCB\xAE\xD7\xE5", "水族"},                                // 25
    {"\xB6\xAB\xCF\xE7\xD7\xE5", "东乡族"},                      // 26
    {"\xC4\xC9\xCE\xF7\xD7\xE5", "纳西族"},                      // 27
    {"\xBE\xB0\xC6\xC4\xD7\xE5", "景颇族"},                      // 28
    {"\xBF\xC2\xB6\xFB\xBF\xCB\xD7\xCE\xD7\xE5", "柯尔克孜族"},  // 29
    {"\xCD\xC1\xD7\xE5", "土族"},                                // 30
    {"\xB4\xEF\xCE\xD3\xB6\xFB\xD7\xE5", "达斡尔族"},            // 31
    {"\xD8\xEF\xC0\xD0\xD7\xE5", "仫佬族"},                      // 32
    {"\xC7\xBC\xD7\xE5", "羌族"},                                // 33
    {"\xB2\xBC\xC0\xCA\xD7\xE5", "布朗族"},                      // 34
    {"\xC8\xF6\xC0\xAD\xD7\xE5", "撒拉族"},                      // 35
    {"\xC3\xAB\xC4\xCF\xD7\xE5", "毛南族"},                      // 36
    {"\xD8\xEE\xC0\xD0\xD7\xE5", "仡佬族"},                      // 37
    {"\xCE\xFD\xB2\xAE\xD7\xE5", "锡伯族"},                      // 38
    {"\xB0\xA2\xB2\xFD\xD7\xE5", "阿昌族"},                      // 39
    {"\xC6\xD5\xC3\xD7\xD7\xE5", "普米族"},                      // 40
    {"\xCB\xFE\xBC\xAA\xBF\xCB\xD7\xE5", "塔吉克族"},            // 41
    {"\xC5\xAD\xD7\xE5", "怒族"},                                // 42
    {"\xCE\xDA\xD7\xCE\xB1\xF0\xBF\xCB\xD7\xE5", "乌孜别克族"},  // 43
    {"\xB6\xED\xC2\xDE\xCB\xB9\xD7\xE5", "俄罗斯族"},            // 44
    {"\xB6\xF5\xCE\xC2\xBF\xCB\xD7\xE5", "鄂温克族"},            // 45
    {"\xB5\xC2\xB0\xBA\xD7\xE5", "德昂族"},                      // 46
    {"\xB1\xA3\xB0\xB2\xD7\xE5", "保安族"},                      // 47
    {"\xD4\xA3\xB9\xCC\xD7\xE5", "裕固族"},                      // 48
    {"\xBE\xA9\xD7\xE5", "京族"},                                // 49
    {"\xCB\xFE\xCB\xFE\xB6\xFB\xD7\xE5", "塔塔尔族"},            // 50
    {"\xB6\xC0\xC1\xFA\xD7\xE5", "独龙族"},                      // 51
    {"\xB6\xF5\xC2\xD7\xB4\xBA\xD7\xE5", "鄂伦春族"},            // 52
    {"\xBA\xD5\xD5\xDC\xD7\xE5", "赫哲族"},                      // 53
    {"\xC3\xC5\xB0\xCD\xD7\xE5", "门巴族"},                      // 54
    {"\xE7\xF3\xB0\xCD\xD7\xE5", "珞巴族"},                      // 55
    {"\xBB\xF9\xC5\xB5\xD7\xE5", "基诺族"},                      // 56
};
constexpr fixed_name other_nation = {"\xC6\xE4\xCB\xFB", "其他"};  // 97
constexpr fixed_name foreign_origin = {
    "\xCD\xE2\xB9\xFA\xD1\xAA\xCD\xB3\xD6\xD0\xB9\xFA\xBC\xAE\xC8\xCB\xCA\xBF", "外国血统中国籍人士"};  // 98
constexpr fixed_name unknown_nation = {" ", ""};

const fixed_name& nation_name(int code)
{
    if (code >= 1 && code <= static_cast<int>(std::size(nations))) return nations[code - 1];
    if (code == 97) return other_nation;
    if (code == 98) return foreign_origin;
    return unknown_nation;
}

// The field's characters up to its first NUL character in the default multibyte code page. A
// text longer than limit bytes is cut between two characters; every character must still convert.
std::optional<std::string> convert_field(std::span<const uint8_t> text, text_field field, std::size_t limit)
{
    std::setlocale(LC_ALL, "");
    const auto units = text.subspan(field.offset, field.width);
    std::string out;
    bool full = false;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        const auto unit = static_cast<wchar_t>(units[i] | units[i + 1] << 8);
        if (unit == L'\0') break;
        const std::size_t n = std::wcrtomb(bytes, unit, &state);
        if (n == static_cast<std::size_t>(-1)) return std::nullopt;
        full = full || out.size() + n > limit;
        if (!full) out.append(bytes, n);
    }
    return out;
}

// The field's characters up to its first NUL character in UTF-8, whole (a pair of surrogates is one
// character; a lone one becomes U+FFFD), trailing spaces left out.
std::string utf8_field(std::span<const uint8_t> text, text_field field)
{
    const auto units = text.subspan(field.offset, field.width);
    std::string out;
    const auto append = [&](char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    const auto unit_at = [&](std::size_t i) -> char32_t { return units[i] | units[i + 1] << 8; };
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        const char32_t unit = unit_at(i);
        if (unit == 0) break;
        const bool high = unit >= 0xD800 && unit < 0xDC00;
        const char32_t next = i + 3 < units.size() ? unit_at(i + 2) : 0;
        if (high && next >= 0xDC00 && next < 0xE000) {
            append(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            i += 2;
        } else {
            append(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
        }
    }
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

void copy_text(std::span<char> slot, const char* text)
{
    std::memcpy(slot.data(), text, std::strlen(text) + 1);
}

void copy_text(std::span<char> slot, const std::string& text)
{
    std::memcpy(slot.data(), text.c_str(), std::min(text.size() + 1, slot.size()));
}

// The code's two first bytes read as decimal digits, as the card writes them ("01" to "56").
int nation_code(const std::string& converted)
{
    const auto digit = [&](std::size_t i) {
        return (i < converted.size() ? static_cast<uint8_t>(converted[i]) : 0) - '0';
    };
    return 10 * digit(0) + digit(1);
}

enum class slot_kind { text, sex, nation };

struct slot_rule {
    text_field field;
    slot_kind kind;
    std::span<char> slot;
    std::span<char> utf8_slot;
};

// The fixed name a sex or nation field stands for; the text itself for the other fields.
const fixed_name* fixed_name_of(slot_kind kind, const std::string& converted)
{
    switch (kind) {
        case slot_kind::text:
            break;
        case slot_kind::sex:
            return !converted.empty() && converted[0] == '1' ? &male : &female;
        case slot_kind::nation:
            return &nation_name(nation_code(converted));
    }
    return nullptr;
}

void store(const slot_rule& rule, const std::string& converted)
{
    if (const fixed_name* name = fixed_name_of(rule.kind, converted)) {
        copy_text(rule.slot, name->gbk);
        return;
    }
    std::copy(converted.begin(), converted.end(), rule.slot.begin());
    trim_trailing_spaces(rule.slot);
}

void store_utf8(const slot_rule& rule, const std::string& utf8)
{
    const fixed_name* name = fixed_name_of(rule.kind, utf8);
    copy_text(rule.utf8_slot, name ? std::string(name->utf8) : utf8);
}

// The narrow slots, each converted through the code page; false when a character does not convert.
bool decode_narrow(std::span<const uint8_t> text, std::span<const slot_rule> rules)
{
    for (const auto& rule : rules) {
        // One byte of every slot stays for the terminating NUL.
        const auto converted = convert_field(text, rule.field, rule.slot.size() - 1);
        if (!converted) return false;
        store(rule, *converted);
    }
    return true;
}

}  // namespace

int32_t decode_identity(std::span<const uint8_t> answer, identity_read& read, narrow_texts narrow)
{
    if (answer.size() < answer_header_size + used_text_size) return result::failed;
    read = identity_read{};
    identity_record& record = read.record;
    identity_utf8& utf8 = read.utf8;
    const auto text = answer.subspan(answer_header_size, used_text_size);
    const slot_rule rules[] = {
        {{0, 30}, slot_kind::text, record.name, utf8.name},
        {{30, 2}, slot_kind::sex, record.sex, utf8.sex},
        {{32, 4}, slot_kind::nation, record.nation, utf8.nation},
        {{36, 16}, slot_kind::text, record.birth, utf8.birth},
        {{52, 70}, slot_kind::text, record.address, utf8.address},
        {{122, 36}, slot_kind::text, record.id_number, utf8.id_number},
        {{158, 30}, slot_kind::text, record.department, utf8.department},
        {{188, 32}, slot_kind::text, record.expire_day, utf8.expire_day},
    };
    for (const auto& rule : rules) store_utf8(rule, utf8_field(text, rule.field));
    if (!decode_narrow(text, rules)) {
        if (narrow == narrow_texts::required) return result::failed;
        record = identity_record{};
    }

    const std::size_t text_length = get_be16(&answer[3]);
    const std::size_t photo_length = get_be16(&answer[5]);
    if (answer.size() < answer_header_size + text_length + photo_length) return result::failed;
    if (photo_length > identity_photo_capacity) return result::failed;
    std::copy_n(answer.begin() + static_cast<std::ptrdiff_t>(answer_header_size + text_length), photo_length,
                record.photo);
    record.photo_length = static_cast<int32_t>(photo_length);
    return result::ok;
}

void trim_trailing_spaces(std::span<char> slot)
{
    auto end = std::find(slot.begin(), slot.end(), '\0');
    while (end != slot.begin() && *(end - 1) == ' ') *--end = '\0';
}

}  // namespace korvel

// Decoding the identity card's text record: the UCS-2LE fields converted through the C library's
// locale into the user's default multibyte code page, and the sex and nation codes turned into
// their fixed names, which are GBK bytes whatever that code page is.
#include <algorithm>
#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>

#include "reader/identity/identity_record.h"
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

constexpr char male[] = "\xC4\xD0";    // 男
constexpr char female[] = "\xC5\xAE";  // 女

// The nationalities of the national code table, codes 1 to 56 in order.
constexpr const char* nations[] = {
    "\xBA\xBA\xD7\xE5",                          // 01 汉族
    "\xC3\xC9\xB9\xC5\xD7\xE5",                  // 02 蒙古族
    "\xBB\xD8\xD7\xE5",                          // 03 回族
    "\xB2\xD8\xD7\xE5",                          // 04 藏族
    "\xCE\xAC\xCE\xE1\xB6\xFB\xD7\xE5",          // 05 维吾尔族
    "\xC3\xE7\xD7\xE5",                          // 06 苗族
    "\xD2\xCD\xD7\xE5",                          // 07 彝族
    "\xD7\xB3\xD7\xE5",                          // 08 壮族
    "\xB2\xBC\xD2\xC0\xD7\xE5",                  // 09 布依族
    "\xB3\xAF\xCF\xCA\xD7\xE5",                  // 10 朝鲜族
    "\xC2\xFA\xD7\xE5",                          // 11 满族
    "\xB6\xB1\xD7\xE5",                          // 12 侗族
    "\xD1\xFE\xD7\xE5",                          // 13 瑶族
    "\xB0\xD7\xD7\xE5",                          // 14 白族
    "\xCD\xC1\xBC\xD2\xD7\xE5",                  // 15 土家族
    "\xB9\xFE\xC4\xE1\xD7\xE5",                  // 16 哈尼族
    "\xB9\xFE\xC8\xF8\xBF\xCB\xD7\xE5",          // 17 哈萨克族
    "\xB4\xF6\xD7\xE5",                          // 18 傣族
    "\xC0\xE8\xD7\xE5",                          // 19 黎族
    "\xC0\xFC\xCB\xDB\xD7\xE5",                  // 20 傈僳族
    "\xD8\xF4\xD7\xE5",                          // 21 佤族
    "\xEE\xB4\xD7\xE5",                          // 22 畲族
    "\xB8\xDF\xC9\xBD\xD7\xE5",                  // 23 高山族
    "\xC0\xAD\xEC\xEF\xD7\xE5",                  // 24 拉祜族
    "\xCB\xAE\xD7\xE5",                          // 25 水族
    "\xB6\xAB\xCF\xE7\xD7\xE5",                  // 26 东乡族
    "\xC4\xC9\xCE\xF7\xD7\xE5",                  // 27 纳西族
    "\xBE\xB0\xC6\xC4\xD7\xE5",                  // 28 景颇族
    "\xBF\xC2\xB6\xFB\xBF\xCB\xD7\xCE\xD7\xE5",  // 29 柯尔克孜族
    "\xCD\xC1\xD7\xE5",                          // 30 土族
    "\xB4\xEF\xCE\xD3\xB6\xFB\xD7\xE5",          // 31 达斡尔族
    "\xD8\xEF\xC0\xD0\xD7\xE5",                  // 32 仫佬族
    "\xC7\xBC\xD7\xE5",                          // 33 羌族
    "\xB2\xBC\xC0\xCA\xD7\xE5",                  // 34 布朗族
    "\xC8\xF6\xC0\xAD\xD7\xE5",                  // 35 撒拉族
    "\xC3\xAB\xC4\xCF\xD7\xE5",                  // 36 毛南族
    "\xD8\xEE\xC0\xD0\xD7\xE5",                  // 37 仡佬族
    "\xCE\xFD\xB2\xAE\xD7\xE5",                  // 38 锡伯族
    "\xB0\xA2\xB2\xFD\xD7\xE5",                  // 39 阿昌族
    "\xC6\xD5\xC3\xD7\xD7\xE5",                  // 40 普米族
    "\xCB\xFE\xBC\xAA\xBF\xCB\xD7\xE5",          // 41 塔吉克族
    "\xC5\xAD\xD7\xE5",                          // 42 怒族
    "\xCE\xDA\xD7\xCE\xB1\xF0\xBF\xCB\xD7\xE5",  // 43 乌孜别克族
    "\xB6\xED\xC2\xDE\xCB\xB9\xD7\xE5",          // 44 俄罗斯族
    "\xB6\xF5\xCE\xC2\xBF\xCB\xD7\xE5",          // 45 鄂温克族
    "\xB5\xC2\xB0\xBA\xD7\xE5",                  // 46 德昂族
    "\xB1\xA3\xB0\xB2\xD7\xE5",                  // 47 保安族
    "\xD4\xA3\xB9\xCC\xD7\xE5",                  // 48 裕固族
    "\xBE\xA9\xD7\xE5",                          // 49 京族
    "\xCB\xFE\xCB\xFE\xB6\xFB\xD7\xE5",          // 50 塔塔尔族
    "\xB6\xC0\xC1\xFA\xD7\xE5",                  // 51 独龙族
    "\xB6\xF5\xC2\xD7\xB4\xBA\xD7\xE5",          // 52 鄂伦春族
    "\xBA\xD5\xD5\xDC\xD7\xE5",                  // 53 赫哲族
    "\xC3\xC5\xB0\xCD\xD7\xE5",                  // 54 门巴族
    "\xE7\xF3\xB0\xCD\xD7\xE5",                  // 55 珞巴族
    "\xBB\xF9\xC5\xB5\xD7\xE5",                  // 56 基诺族
};
constexpr char other_nation[] = "\xC6\xE4\xCB\xFB";  // 97 其他
constexpr char foreign_origin[] =
    "\xCD\xE2\xB9\xFA\xD1\xAA\xCD\xB3\xD6\xD0\xB9\xFA\xBC\xAE\xC8\xCB\xCA\xBF";  // 98 外国血统中国籍人士
constexpr char unknown_nation[] = " ";

const char* nation_name(int code)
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

void copy_text(std::span<char> slot, const char* text)
{
    std::memcpy(slot.data(), text, std::strlen(text) + 1);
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
};

void store(const slot_rule& rule, const std::string& converted)
{
    switch (rule.kind) {
        case slot_kind::text:
            std::copy(converted.begin(), converted.end(), rule.slot.begin());
            trim_trailing_spaces(rule.slot);
            break;
        case slot_kind::sex:
            copy_text(rule.slot, !converted.empty() && converted[0] == '1' ? male : female);
            break;
        case slot_kind::nation:
            copy_text(rule.slot, nation_name(nation_code(converted)));
            break;
    }
}

}  // namespace

int32_t decode_identity_text(std::span<const uint8_t> answer, identity_record& record)
{
    if (answer.size() < answer_header_size + used_text_size) return result::failed;
    record = identity_record{};
    const auto text = answer.subspan(answer_header_size, used_text_size);
    const slot_rule rules[] = {
        {{0, 30}, slot_kind::text, record.name},         {{30, 2}, slot_kind::sex, record.sex},
        {{32, 4}, slot_kind::nation, record.nation},     {{36, 16}, slot_kind::text, record.birth},
        {{52, 70}, slot_kind::text, record.address},     {{122, 36}, slot_kind::text, record.id_number},
        {{158, 30}, slot_kind::text, record.department}, {{188, 32}, slot_kind::text, record.expire_day},
    };
    std::size_t last = 0;
    for (const auto& rule : rules) {
        // One byte of every slot stays for the terminating NUL.
        const auto converted = convert_field(text, rule.field, rule.slot.size() - 1);
        if (!converted) return result::failed;
        store(rule, *converted);
        last = converted->size();
    }

    const std::size_t text_length = get_be16(&answer[3]);
    const std::size_t photo_length = get_be16(&answer[5]);
    if (answer.size() < answer_header_size + text_length + photo_length) return result::failed;
    if (photo_length > identity_photo_capacity) return result::failed;
    std::copy_n(answer.begin() + static_cast<std::ptrdiff_t>(answer_header_size + text_length), photo_length,
                record.photo);
    record.photo_length = static_cast<int32_t>(photo_length);
    return static_cast<int32_t>(last);
}

void trim_trailing_spaces(std::span<char> slot)
{
    auto end = std::find(slot.begin(), slot.end(), '\0');
    while (end != slot.begin() && *(end - 1) == ' ') *--end = '\0';
}

}  // namespace korvel

/*
 * Reads integers from text and from file names through one scanner, scan, which returns a value
 * and whether the whole text was a valid number. parseInteger rejects incomplete text, while
 * versionNumber takes whatever value was reached. listFileVersion and scriptVersion cut the number
 * out of a name by position and hand it to versionNumber.
 */
#include "version_number.h"

#include <cstdint>
#include <limits>

namespace updater {
namespace {

struct Scan {
    int value = 0;
    bool complete = false;  // every character consumed, at least one digit, no overflow
};

int digitValue(char c, int base)
{
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d < base ? d : -1;
}

Scan scan(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A negative number may reach 2147483648, one more than a positive one, so -2147483648 still
    // counts as complete.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<int>::min())
                                        : std::numeric_limits<int>::max();
    std::int64_t magnitude = 0;
    size_t digits = 0;
    bool overflow = false;
    for (; i < s.size(); ++i) {
        int d = digitValue(s[i], base);
        if (d < 0) break;
        std::int64_t next = magnitude * base + d;
        if (next > limit) {
            // The last magnitude that fitted is kept: 2147483648 gives 214748364, with complete
            // false.
            overflow = true;
            break;
        }
        magnitude = next;
        ++digits;
    }
    Scan out;
    out.value = static_cast<int>(negative ? -magnitude : magnitude);
    out.complete = digits > 0 && !overflow && i == s.size();
    return out;
}

}  // namespace

std::optional<int> parseInteger(std::string_view text)
{
    Scan s = scan(text);
    if (!s.complete) return std::nullopt;
    return s.value;
}

int versionNumber(std::string_view text)
{
    return scan(text).value;
}

int listFileVersion(std::string_view fileName)
{
    if (fileName.size() <= 4) return 0;
    return versionNumber(fileName.substr(0, fileName.size() - 4));
}

int scriptVersion(std::string_view itemName)
{
    // Below 12 characters the unsigned subtraction would wrap. scripts/12.sql has 14, which leaves
    // 2 characters from position 8.
    if (itemName.size() <= 12) return 0;
    return versionNumber(itemName.substr(8, itemName.size() - 12));
}

}  // namespace updater

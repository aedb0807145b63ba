/*
 * Turns the text of a LIST answer into entries, one line at a time. A line loses its line end, is
 * cut into tokens at blanks and is tried as a DOS line first, then as a Unix line; one that
 * neither reader accepts is dropped without an error. Tokens remember where they end, so that a
 * name is cut from the line itself and keeps its inner blanks. No state is kept between calls: the
 * current date comes in from the caller.
 */
#include "ftp_listing.h"

#include "ini_file.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace updater {
namespace {

struct Token {
    std::string_view text;
    size_t end = 0;  // offset just past the token in the line
};

// Only the space separates, so a tab stays inside its token. The tokens are views and must not
// outlive the line.
std::vector<Token> tokenize(std::string_view line)
{
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        // Trailing blanks leave start at the end of the line; they give no empty token.
        if (i > start) tokens.push_back({line.substr(start, i - start), i});
    }
    return tokens;
}

bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole text must be the number: rest characters, overflow and negative values give nullopt.
// from_chars takes a minus, so "-0" passes as 0; callers that must refuse it ask allDigits too.
std::optional<std::int64_t> number(std::string_view s)
{
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || v < 0) return std::nullopt;
    return v;
}

int monthNumber(std::string_view s)
{
    static constexpr std::array<std::string_view, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
    for (size_t i = 0; i < names.size(); ++i)
        if (equalsIgnoreCase(s, names[i])) return static_cast<int>(i) + 1;
    return 0;
}

// Takes "9:05" and "12:09"; "12:09:30" fails, as five characters follow its first colon instead of
// two.
bool isClock(std::string_view s)
{
    size_t colon = s.find(':');
    return colon != std::string_view::npos && colon > 0 && colon <= 2 && allDigits(s.substr(0, colon)) &&
           s.size() - colon - 1 == 2 && allDigits(s.substr(colon + 1));
}

// Drops exactly one blank, so further blanks count as the start of the name. The length check
// keeps substr from throwing when the token ends the line.
std::string_view nameAfter(std::string_view line, const Token& t)
{
    return t.end + 1 <= line.size() ? line.substr(t.end + 1) : std::string_view{};
}

std::optional<RemoteEntry> parseUnix(std::string_view line, const std::vector<Token>& tokens,
                                     const CalendarDate& today)
{
    std::string_view mode = tokens[0].text;
    if (mode.size() < 10) return std::nullopt;
    EntryKind kind;
    switch (mode[0]) {
        case '-':
            kind = EntryKind::File;
            break;
        case 'd':
            kind = EntryKind::Directory;
            break;
        case 'l':
            kind = EntryKind::Link;
            break;
        default:
            return std::nullopt;
    }
    // Owner and group columns vary between servers: find "size month day time|year".
    for (size_t i = 2; i + 3 < tokens.size(); ++i) {
        // In "drwxr-xr-x 2 user group 4096 Dec 16 12:09 name" the month is found at i = 5, with
        // the size at 4, the day at 6 and the name from 8. The loop bound guarantees that a token
        // follows the time or year.
        int month = monthNumber(tokens[i].text);
        // A user or group called "may" is passed over unless digits stand on both sides of it.
        if (month == 0 || !allDigits(tokens[i - 1].text) || !allDigits(tokens[i + 1].text)) continue;
        auto size = number(tokens[i - 1].text);
        auto day = number(tokens[i + 1].text);
        std::string_view yearOrTime = tokens[i + 2].text;
        if (!size || !day || *day < 1 || *day > 31) continue;
        RemoteEntry e;
        e.kind = kind;
        e.size = *size;
        e.date.month = month;
        e.date.day = static_cast<int>(*day);
        if (isClock(yearOrTime)) {
            // With today 10 March 2024, "Dec 16 12:09" falls in 2023, while "Mar 10 12:09" stays
            // in 2024 because the current day is not future.
            bool future = month > today.month || (month == today.month && e.date.day > today.day);
            e.date.year = future ? today.year - 1 : today.year;
        } else if (yearOrTime.size() == 4 && allDigits(yearOrTime)) {
            e.date.year = static_cast<int>(*number(yearOrTime));
        } else {
            continue;
        }
        std::string_view name = nameAfter(line, tokens[i + 2]);
        // Cuts at the first arrow; without one, find gives npos and the whole name stays. Plain
        // files keep an arrow in their names.
        if (kind == EntryKind::Link) name = name.substr(0, name.find(" -> "));
        if (name.empty()) return std::nullopt;
        e.name = std::string(name);
        return e;
    }
    return std::nullopt;
}

// "MM-DD-YY" or "MM-DD-YYYY", "-" or "/" between the parts.
std::optional<CalendarDate> dosDate(std::string_view s)
{
    // The length is settled first because the separators are read by fixed position.
    if (s.size() != 8 && s.size() != 10) return std::nullopt;
    if ((s[2] != '-' && s[2] != '/') || s[5] != s[2]) return std::nullopt;
    auto month = number(s.substr(0, 2));
    auto day = number(s.substr(3, 2));
    auto year = number(s.substr(6));
    if (!month || !day || !year || !allDigits(s.substr(6)) || *month < 1 || *month > 12 || *day < 1 ||
        *day > 31)
        return std::nullopt;
    int y = static_cast<int>(*year);
    // Two-digit years turn at 70: "69" is 2069 and "70" is 1970.
    if (s.size() == 8) y += y < 70 ? 2000 : 1900;
    return CalendarDate{y, static_cast<int>(*month), static_cast<int>(*day)};
}

std::optional<RemoteEntry> parseDos(std::string_view line, const std::vector<Token>& tokens)
{
    auto date = dosDate(tokens[0].text);
    if (!date || tokens.size() < 4) return std::nullopt;
    std::string_view clock = tokens[1].text;
    size_t sizeIndex = 2;
    // The half of the day may be glued to the time ("12:09PM") or be a token of its own, which
    // moves the size one token on. It is only skipped, since entries carry no time.
    if (clock.ends_with("AM") || clock.ends_with("PM") || clock.ends_with("am") || clock.ends_with("pm"))
        clock.remove_suffix(2);
    else if (tokens[2].text == "AM" || tokens[2].text == "PM")
        sizeIndex = 3;
    // With AM or PM apart a line needs five tokens, so the earlier check for four is not enough.
    if (!isClock(clock) || sizeIndex + 1 >= tokens.size()) return std::nullopt;
    RemoteEntry e;
    e.date = *date;
    std::string_view sizeText = tokens[sizeIndex].text;
    if (equalsIgnoreCase(sizeText, "<DIR>")) {
        e.kind = EntryKind::Directory;
    } else {
        // Thousands separators are dropped: "1,234,567" is read as 1234567.
        std::string digits;
        for (char c : sizeText)
            if (c != ',') digits.push_back(c);
        auto size = number(digits);
        if (!size || !allDigits(digits)) return std::nullopt;
        e.size = *size;
    }
    std::string_view rest = line.substr(tokens[sizeIndex].end);
    // Unlike in the Unix style, all blanks before the name are padding here. When only blanks are
    // left, npos is cut down to the length and the name comes out empty.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    if (rest.empty()) return std::nullopt;
    e.name = std::string(rest);
    return e;
}

}  // namespace

std::optional<RemoteEntry> parseListingLine(std::string_view line, const CalendarDate& today)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    std::vector<Token> tokens = tokenize(line);
    // Both readers index the first tokens without asking, so this check must stay ahead of them.
    // It also drops a short line such as "total 12".
    if (tokens.size() < 4) return std::nullopt;
    if (auto dos = parseDos(line, tokens)) return dos;
    return parseUnix(line, tokens, today);
}

std::vector<RemoteEntry> parseListing(std::string_view text, const CalendarDate& today)
{
    std::vector<RemoteEntry> entries;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (auto e = parseListingLine(text.substr(0, end), today)) entries.push_back(std::move(*e));
        // A last line without a line break has been parsed by now, since substr up to npos takes
        // all that is left.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return entries;
}

}  // namespace updater

// Parser of FTP LIST lines in the two usual styles:
//   Unix: "drwxr-xr-x  2 user group  4096 Dec 16 12:09 name"  (or a year in place of the time)
//   DOS:  "12-16-23  12:09PM       <DIR>          name"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

enum class EntryKind { File, Directory, Link };

struct CalendarDate {
    int year = 0;
    int month = 0;
    int day = 0;
    bool operator==(const CalendarDate&) const = default;
};

struct RemoteEntry {
    std::string name;  // as the server sent it; a link's " -> target" removed
    std::int64_t size = 0;
    CalendarDate date;
    EntryKind kind = EntryKind::File;
    bool operator==(const RemoteEntry&) const = default;
};

// `today` places Unix dates that carry a time instead of a year: in this year,
// or the year before when that date would lie in the future.
// Lines that are neither style (a "total" line, devices, pipes) give nullopt.
std::optional<RemoteEntry> parseListingLine(std::string_view line, const CalendarDate& today);
std::vector<RemoteEntry> parseListing(std::string_view text, const CalendarDate& today);

}  // namespace updater

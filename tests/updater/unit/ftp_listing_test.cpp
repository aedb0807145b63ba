/*
 * Checks how lines of an FTP folder listing become entries with name, size, date and kind. Tables
 * pair a raw line in Unix or DOS style with the entry expected from it, and another table holds
 * lines that must yield nothing. A last test runs a whole listing through parseListing. Each call
 * is given the same fixed date, so no result depends on the clock.
 */
#include "ftp_listing.h"

#include <gtest/gtest.h>

using namespace updater;

namespace {

// Unix lines with a time carry no year, so the parser takes it from this date: Dec 16 falls in
// 2026, while Dec 17 would be tomorrow and so falls in 2025.
const CalendarDate kToday{2026, 12, 16};

RemoteEntry entry(std::string name, std::int64_t size, CalendarDate date, EntryKind kind)
{
    return RemoteEntry{std::move(name), size, date, kind};
}

}  // namespace

TEST(FtpListing, ParsesUnixLines)
{
    // A link's entry keeps the name before the arrow, and a run of blanks inside a name survives
    // as it is.
    const struct {
        const char* line;
        RemoteEntry expected;
    } cases[] = {
        // pyftpdlib
        {"-rw-r--r--   1 root     root          123 Dec 16 12:09 6.ini",
         entry("6.ini", 123, {2026, 12, 16}, EntryKind::File)},
        // vsftpd
        {"drwxr-xr-x    2 0        0            4096 Dec 16 12:09 bin",
         entry("bin", 4096, {2026, 12, 16}, EntryKind::Directory)},
        // a year in place of the time, a name with spaces
        {"-rw-r--r--    1 0        0               5 Jan 02  2023 old  release notes.txt",
         entry("old  release notes.txt", 5, {2023, 1, 2}, EntryKind::File)},
        {"lrwxrwxrwx    1 0        0              10 Dec 16 12:09 current -> releases/7",
         entry("current", 10, {2026, 12, 16}, EntryKind::Link)},
        // no group column
        {"-rw-r--r-- 1 ftp 1234 Mar 01 10:00 x y.bin", entry("x y.bin", 1234, {2026, 3, 1}, EntryKind::File)},
        // a time-only date after today lies in the year before
        {"-rw-r--r-- 1 u g 7 Dec 17 08:00 tomorrow", entry("tomorrow", 7, {2025, 12, 17}, EntryKind::File)},
        {"-rw-r--r-- 1 u g 10 Dec 16 12:09 药品 目录.dll",
         entry("药品 目录.dll", 10, {2026, 12, 16}, EntryKind::File)},
        {"-rw-r--r-- 1 u g 3 Dec 16 12:09 crlf.ini\r", entry("crlf.ini", 3, {2026, 12, 16}, EntryKind::File)},
    };
    for (const auto& c : cases) EXPECT_EQ(parseListingLine(c.line, kToday), c.expected) << c.line;
}

TEST(FtpListing, ParsesDosLines)
{
    // Two-digit years fall in either century: 23 gives 2023 and 99 gives 1999. A folder has size
    // 0, the comma in 1,234 is dropped, and an "am" inside a name stays part of it.
    const struct {
        const char* line;
        RemoteEntry expected;
    } cases[] = {
        {"12-16-23  12:09PM       <DIR>          log", entry("log", 0, {2023, 12, 16}, EntryKind::Directory)},
        {"12-16-2023  09:05AM             1234 my file.ini",
         entry("my file.ini", 1234, {2023, 12, 16}, EntryKind::File)},
        {"01-02-99  11:00       1,234 old.txt", entry("old.txt", 1234, {1999, 1, 2}, EntryKind::File)},
        {"03/04/21  01:00 PM        42 space am.txt",
         entry("space am.txt", 42, {2021, 3, 4}, EntryKind::File)},
    };
    for (const auto& c : cases) EXPECT_EQ(parseListingLine(c.line, kToday), c.expected) << c.line;
}

TEST(FtpListing, SkipsLinesThatNameNoFileOrFolder)
{
    // The device line has "1, 3" where a size would be, one line ends before any name, and two
    // have a month that does not exist (13 and Foo).
    for (const char* line :
         {"total 12", "", "crw-rw-rw- 1 0 0 1, 3 Dec 16 12:09 null", "prw-r--r-- 1 0 0 0 Dec 16 12:09 fifo",
          "hello world foo bar baz", "-rw-r--r-- 1 u g 12 Dec 16 12:09", "13-45-23  12:09PM  <DIR>  bad date",
          "-rw-r--r-- 1 u g 12 Foo 16 12:09 no month"})
        EXPECT_EQ(parseListingLine(line, kToday), std::nullopt) << line;
}

TEST(FtpListing, ParsesAWholeListing)
{
    auto entries = parseListing(
        "total 8\r\n"
        "drwxr-xr-x   2 root     root         4096 Dec 16 12:09 log\r\n"
        "-rw-r--r--   1 root     root           40 Dec 16 12:09 version.ini\r\n",
        kToday);
    // ASSERT stops here on a wrong count, since the lines below index both entries. The "total 8"
    // line adds none.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "log");
    EXPECT_EQ(entries[1].name, "version.ini");
    EXPECT_EQ(entries[1].size, 40);
}

// Subcommands and demo steps of reader control: beeper, LEDs, clock, EEPROM.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tools/korvel-cli/cli.h"
#include "tools/korvel-cli/platform.h"

namespace korvel::cli {

namespace {

// Prints to stderr and returns 2, so a handler can end with it in one statement. The handlers
// below call it before they talk to the reader, so a bad command line sends nothing.
int usage_error(const char* usage)
{
    std::fprintf(stderr, "usage: korvel-cli %s\n", usage);
    return 2;
}

int beep(context& ctx)
{
    // Both branches have to be the same optional type, hence the spelled-out 10. An empty optional
    // means the text was refused, and the bound 0xFFFF keeps the later cast to uint16_t from
    // losing bits.
    const auto duration =
        ctx.args.empty() ? std::optional<long long>{10} : parse_number(ctx.args[0], 0, 0xFFFF);
    if (ctx.args.size() > 1 || !duration) return usage_error("beep [DURATION 0..65535, default 10]");
    return report("beep for " + std::to_string(*duration),
                  qx_beep(ctx.handle, static_cast<uint16_t>(*duration)));
}

int led(context& ctx)
{
    // The count is checked before args[0] and args[1] are indexed.
    if (ctx.args.size() != 2) return usage_error("led VALUE1 VALUE2");
    const auto first = parse_number(ctx.args[0], 0, 255), second = parse_number(ctx.args[1], 0, 255);
    if (!first || !second) return usage_error("led VALUE1 VALUE2   (each 0..255 or 0x00..0xFF)");
    const uint8_t values[2] = {static_cast<uint8_t>(*first), static_cast<uint8_t>(*second)};
    return report("LED control " + hex(values, 2), qx_ctlled(ctx.handle, values[0], values[1]));
}

int show_clock(int32_t handle)
{
    // The order is year, month, day, hour, minute, second, as the print below uses them. A year of
    // 24 is shown as 2024 and a year of 5 as 2005; nothing is printed when the read fails.
    uint16_t t[6] = {};
    const int32_t result = qx_getreadertime(handle, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]);
    if (result == 0)
        std::printf("reader clock: 20%02u-%02u-%02u %02u:%02u:%02u\n", t[0], t[1], t[2], t[3], t[4], t[5]);
    return report("read the reader's clock", result);
}

// Sets the reader's clock to the host's local time (the reader keeps a two-digit year).
int32_t set_clock_from_host(int32_t handle)
{
    const std::time_t now = std::time(nullptr);
    const std::tm local = local_time(now);
    std::printf("host clock: %04d-%02d-%02d %02d:%02d:%02d\n", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // tm_year counts from 1900 and tm_mon from 0: for March 2024 they are 124 and 2, sent as 24
    // and 3. tm_sec may be 60 in a leap second, so it is held at 59.
    return qx_setreadertime(handle, static_cast<uint16_t>(local.tm_year % 100),
                            static_cast<uint16_t>(local.tm_mon + 1), static_cast<uint16_t>(local.tm_mday),
                            static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                            static_cast<uint16_t>(std::min(local.tm_sec, 59)));
}

int clock_command(context& ctx)
{
    // No argument means "get", so a bare "clock" never changes the reader.
    const std::string what = ctx.args.empty() ? "get" : ctx.args[0];
    if (ctx.args.size() > 1 || (what != "get" && what != "set")) return usage_error("clock [get|set]");
    if (what == "get") return show_clock(ctx.handle);
    const int code = report("set the reader's clock from the host clock", set_clock_from_host(ctx.handle));
    // A failed set returns its own code and skips the read. After a good one the clock is read
    // back, and the exit code is that of the read.
    return code != 0 ? code : show_clock(ctx.handle);
}

int eeprom_read(context& ctx)
{
    static const char* usage = "eeprom read OFFSET LENGTH   (LENGTH 1..2042)";
    if (ctx.args.size() != 2) return usage_error(usage);
    const auto offset = parse_number(ctx.args[0], 0, UINT32_MAX), length = parse_number(ctx.args[1], 1, 2042);
    if (!offset || !length) return usage_error(usage);
    // Two hex digits for each byte and one place for the terminating zero: LENGTH 16 needs 33
    // characters, and the largest, 2042, needs 4085.
    std::vector<char> text(2 * static_cast<std::size_t>(*length) + 1);
    const int32_t result = qx_srd_eepromhex(ctx.handle, static_cast<uint32_t>(*offset),
                                            static_cast<uint32_t>(*length), text.data());
    // The range shown includes its last byte: offset 16 and length 16 print as 16..31. The sum is
    // made in long long, so an offset near UINT32_MAX does not wrap.
    if (result == 0) std::printf("EEPROM %lld..%lld: %s\n", *offset, *offset + *length - 1, text.data());
    return report("read " + std::to_string(*length) + " EEPROM bytes at " + std::to_string(*offset), result);
}

int eeprom_write(context& ctx)
{
    static const char* usage = "eeprom write OFFSET HEX   (at most 4088 bytes)";
    if (ctx.args.size() != 2) return usage_error(usage);
    const auto offset = parse_number(ctx.args[0], 0, UINT32_MAX);
    const auto data = parse_hex(ctx.args[1]);
    // Bad hex, a bad offset and too much data all end here, before any byte is written.
    if (!offset || !data || data->size() > 4088) return usage_error(usage);
    return report("write " + std::to_string(data->size()) + " EEPROM bytes at " + std::to_string(*offset),
                  qx_swr_eeprom(ctx.handle, static_cast<uint32_t>(*offset),
                                static_cast<uint32_t>(data->size()), data->data()));
}

// The handlers are local to this file and are reached only through these objects, which are built
// during static initialisation. A new subcommand needs an object like these as well as its
// function.
const subcommand_registration beep_command{
    {"beep", "[DURATION]", "sounds the reader's beeper (command 0x21)", beep}};
const subcommand_registration led_command{
    {"led", "VALUE1 VALUE2", "sends the two LED control bytes (0x11)", led}};
const subcommand_registration clock_registration{
    {"clock", "[get|set]", "reads the reader's clock, or sets it from the host clock (0x25, 0x24)",
     clock_command}};
const subcommand_registration eeprom_read_command{
    {"eeprom read", "OFFSET LENGTH", "reads bytes of the reader's EEPROM (0x29)", eeprom_read}};
const subcommand_registration eeprom_write_command{
    {"eeprom write", "OFFSET HEX", "writes bytes to the reader's EEPROM (0x2A)", eeprom_write}};

// A demo step returns true for success, while report returns 0 for it, hence the comparison.
const demo_registration beep_step{
    {100, "beep (0x21)", [](context& ctx) { return report("beep for 10", qx_beep(ctx.handle, 10)) == 0; }}};

// The && stops at a failed set, so the read-back runs only on a clock that was just set.
const demo_registration clock_step{
    {110, "reader clock: set from the host clock, then read back (0x24, 0x25)", [](context& ctx) {
         return report("set clock", set_clock_from_host(ctx.handle)) == 0 && show_clock(ctx.handle) == 0;
     }}};

}  // namespace

}  // namespace korvel::cli

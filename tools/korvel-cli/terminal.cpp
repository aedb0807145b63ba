// Subcommands and demo steps of the card holder's input and the terminal settings: magnetic-stripe
// swipe, PIN entry, and the reader number, status date, link times, date-time and address pair.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/cards/magnetic_stripe.h"
#include "sim/cards/pin_pad.h"
#include "sim/virtual_reader.h"
#include "tools/korvel-cli/cli.h"

namespace korvel::cli {

namespace {

// Lies inside the 0..255 that wait_argument accepts. The usage texts of swipe and pin repeat the
// 20 and have to change with it.
constexpr long long default_wait_seconds = 20;

int usage_error(const char* usage)
{
    std::fprintf(stderr, "usage: korvel-cli %s\n", usage);
    return 2;
}

// Bytes as text when they are all printable, else as hex.
std::string printable(const uint8_t* bytes, std::size_t n)
{
    // One unprintable byte turns the whole text into hex. The loop takes unsigned char because
    // std::isprint is undefined for negative values, which a plain char above 0x7F may be. With n
    // of 0 the loop does not run and the result is a pair of quotes.
    std::string text(bytes, bytes + n);
    for (unsigned char c : text)
        if (!std::isprint(c)) return "hex " + hex(bytes, n);
    return "\"" + text + "\"";
}

// Called after a failed read; it prints nothing unless a virtual reader is in use, where the usual
// cause is an empty queue.
void hint_for_virtual_reader(const context& ctx, const char* what)
{
    if (ctx.virtual_reader)
        std::printf("   (the virtual reader answers only what --cards FILE queued: %s)\n", what);
}

int32_t read_swipe(int32_t handle, uint32_t seconds)
{
    // Each track has its own 255-byte buffer and its own length. The texts are taken by length,
    // not up to a terminating zero.
    std::vector<uint8_t> tracks[3] = {std::vector<uint8_t>(255), std::vector<uint8_t>(255),
                                      std::vector<uint8_t>(255)};
    uint32_t lengths[3] = {};
    std::printf("waiting up to %u s for a card to be swiped\n", seconds);
    const int32_t result = qx_readmagcardall(handle, seconds, tracks[0].data(), &lengths[0], tracks[1].data(),
                                             &lengths[1], tracks[2].data(), &lengths[2]);
    if (result == 0) {
        for (int i = 0; i < 3; ++i)
            std::printf("track %d: %u bytes %s\n", i + 1, lengths[i],
                        printable(tracks[i].data(), lengths[i]).c_str());
    }
    return result;
}

// The PIN is a secret: only its length is shown unless the caller asks for the digits.
int32_t read_pin(int32_t handle, uint32_t seconds, bool show)
{
    // The length is a uint8_t, so it cannot exceed the 255 bytes of the buffer below.
    uint8_t length = 0;
    std::vector<uint8_t> pin(255);
    std::printf("waiting up to %u s for a PIN on the keypad\n", seconds);
    const int32_t result = qx_getinputpass(handle, seconds, &length, pin.data());
    if (result == 0) {
        // Both branches make a temporary string that lives until printf returns, so its c_str() is
        // valid for the call. A PIN of four digits appears as **** without show.
        std::printf("PIN entered: %u bytes %s\n", length,
                    show ? printable(pin.data(), length).c_str() : std::string(length, '*').c_str());
    }
    return result;
}

// Three outcomes: the default when there is no argument at that position, the number when it is in
// 0..255, and nullopt for anything else, which the callers turn into a usage error.
std::optional<uint32_t> wait_argument(const std::vector<std::string>& args, std::size_t at)
{
    if (args.size() <= at) return static_cast<uint32_t>(default_wait_seconds);
    const auto n = parse_number(args[at], 0, 255);
    if (!n) return std::nullopt;
    return static_cast<uint32_t>(*n);
}

int swipe(context& ctx)
{
    const auto seconds = wait_argument(ctx.args, 0);
    if (ctx.args.size() > 1 || !seconds) return usage_error("swipe [SECONDS 0..255, default 20]");
    const int code = report("magnetic stripe", read_swipe(ctx.handle, *seconds));
    if (code != 0) hint_for_virtual_reader(ctx, "[magnetic_stripe] swipe = TRACK1|TRACK2|TRACK3");
    return code;
}

int pin(context& ctx)
{
    // "--show" is taken out before the seconds are looked up, so its place does not matter: "pin
    // --show 30" and "pin 30 --show" both leave just "30".
    std::vector<std::string> args;
    bool show = false;
    for (const auto& a : ctx.args) {
        if (a == "--show")
            show = true;
        else
            args.push_back(a);
    }
    const auto seconds = wait_argument(args, 0);
    if (args.size() > 1 || !seconds) return usage_error("pin [SECONDS 0..255, default 20] [--show]");
    const int code = report("PIN entry", read_pin(ctx.handle, *seconds, show));
    if (code != 0) hint_for_virtual_reader(ctx, "[pin_pad] entry = DIGITS");
    return code;
}

// Reads the settings one after another and goes on after a failure, so one refused command does
// not hide the rest. A value is printed only when its own call gave 0, since its buffer is not
// initialised before that.
int show_settings(int32_t handle)
{
    int failures = 0;
    // Each size counts the terminating zero that %s needs: 5 for the four characters of a reader
    // number, 15 for the fourteen of a date and time.
    char number[5], kind[4], value[4], links[4], date_time[15];
    int32_t r = qx_tn_getReaderNum(handle, number);
    if (r == 0) std::printf("reader number: %s\n", number);
    failures += report("read the reader number", r);
    r = qx_tn_getStatusDate(handle, kind, value);
    if (r == 0) std::printf("status date: kind %s, value %s\n", kind, value);
    failures += report("read the status date", r);
    r = qx_tn_getLinkTimes(handle, links);
    if (r == 0) std::printf("link times: %s\n", links);
    failures += report("read the link times", r);
    r = qx_tn_getDateTimes(handle, date_time);
    if (r == 0) std::printf("date and time: %s\n", date_time);
    failures += report("read the date and time", r);
    char first_length[4], second_length[4], first[256], second[256];
    r = qx_tn_getIP(handle, first_length, first, second_length, second);
    if (r == 0) {
        const std::string a(first, std::stoul(first_length)), b(second, std::stoul(second_length));
        std::printf("address: \"%s\" (%s bytes), second text: \"%s\" (%s bytes)\n", a.c_str(), first_length,
                    b.c_str(), second_length);
    }
    failures += report("read the address pair", r);
    // The sum of the report codes is reduced to an exit code of 0 or 1.
    return failures ? 1 : 0;
}

int term_get(context& ctx)
{
    if (!ctx.args.empty()) return usage_error("term get");
    return show_settings(ctx.handle);
}

constexpr const char* term_set_usage =
    "term set number HEX4 | status KIND VALUE | links COUNT | datetime HEX14 | address ADDRESS SECOND";

int term_set(context& ctx)
{
    const auto& a = ctx.args;
    // With no arguments this is an empty text that matches no setting, so control runs down to the
    // usage error. Each branch checks the argument count before it indexes further.
    const std::string what = a.empty() ? "" : a[0];
    // The number, date-time and address texts are passed on as typed; status and links are parsed
    // here first.
    if (what == "number" && a.size() == 2)
        return report("set the reader number to " + a[1], qx_tn_setReaderNum(ctx.handle, a[1].c_str()));
    if (what == "datetime" && a.size() == 2)
        return report("set the date and time to " + a[1], qx_tn_setDateTimes(ctx.handle, a[1].c_str()));
    if (what == "address" && a.size() == 3)
        return report("set the address pair", qx_tn_setIP(ctx.handle, a[1].c_str(), a[2].c_str()));
    if (what == "status" && a.size() == 3) {
        const auto kind = parse_number(a[1], INT32_MIN, INT32_MAX),
                   value = parse_number(a[2], INT32_MIN, INT32_MAX);
        // When either number does not parse, no return is taken and control falls through to the
        // usage error at the end, as it does for links.
        if (kind && value)
            return report("set the status date", qx_tn_setStatusDate(ctx.handle, static_cast<int32_t>(*kind),
                                                                     static_cast<int32_t>(*value)));
    }
    if (what == "links" && a.size() == 2) {
        if (const auto count = parse_number(a[1], 0, UINT32_MAX))
            return report("set the link times",
                          qx_tn_setLinkTimes(ctx.handle, static_cast<uint32_t>(*count)));
    }
    return usage_error(term_set_usage);
}

// As with the other tools' subcommands, these objects are the only way to the handlers above,
// which are local to this file.
const subcommand_registration swipe_command{
    {"swipe", "[SECONDS]", "waits for a magnetic-stripe card and shows its three tracks (command 0x36)",
     swipe}};
const subcommand_registration pin_command{
    {"pin", "[SECONDS] [--show]",
     "waits for a PIN on the keypad; shows its length, the digits with --show (0x38)", pin}};
const subcommand_registration term_get_command{
    {"term get", "", "reads the terminal settings (0xF1, 0xF3, 0xF5, 0xF7, 0xF9)", term_get}};
const subcommand_registration term_set_command{
    {"term set", "WHAT VALUE...",
     "sets one terminal setting: number, status, links, datetime, address (0xF0 to 0xF8)", term_set}};

// Sets known values, tries one that has to be refused, then reads everything back. The failures
// are summed, so all the sets are tried even when an early one fails.
bool settings_step(context& ctx)
{
    int failures = report("set the reader number to 0A1B", qx_tn_setReaderNum(ctx.handle, "0A1B"));
    failures += report("set the status date to kind 2, value 30", qx_tn_setStatusDate(ctx.handle, 2, 30));
    failures +=
        report("set the date and time to 20240315083000", qx_tn_setDateTimes(ctx.handle, "20240315083000"));
    failures += report("set the address pair", qx_tn_setIP(ctx.handle, "192.168.10.20", "8080"));
    // The step passes only if this call gives exactly -2; a result of 0 or another error fails it.
    const int32_t refused = qx_tn_setStatusDate(ctx.handle, 0, 24);
    std::printf("an hour of 24 is refused before sending: %d (%s)\n", refused,
                describe_result(refused).c_str());
    // The settings are read back only when the sets and the refusal went as expected, because &&
    // stops at the first false.
    return failures == 0 && refused == -2 && show_settings(ctx.handle) == 0;
}

bool swipe_step(context& ctx)
{
    {
        // The inner block releases the lock before read_swipe starts, so the read never runs while
        // this step holds the virtual reader. The swipe has to be queued first, for the read to
        // find it. The step needs ctx.virtual_reader to be set.
        auto guard = ctx.virtual_reader->lock();
        ctx.virtual_reader->module<sim::magnetic_stripe>().queue_swipe(
            "%B6222020200112233^ZHANG/SAN^2812101?", ";6222020200112233=2812101?", "", 2);
    }
    return report("magnetic stripe", read_swipe(ctx.handle, 15)) == 0;
}

bool pin_step(context& ctx)
{
    {
        // Queued under the lock and released before the read, as in swipe_step.
        auto guard = ctx.virtual_reader->lock();
        ctx.virtual_reader->module<sim::pin_pad>().queue_entry("123456", 4);
    }
    // show is false, so the demo prints stars in place of the queued digits.
    return report("PIN entry", read_pin(ctx.handle, 30, false)) == 0;
}

// The titles of the next two steps repeat the waits of 15 and 30 seconds passed in swipe_step and
// pin_step; change them together.
const demo_registration settings_demo{{300, "terminal settings (0xF0 to 0xF9)", settings_step}};
const demo_registration swipe_demo{{310, "magnetic stripe swipe, waiting up to 15 s (0x36)", swipe_step}};
const demo_registration pin_demo{{320, "PIN entry, waiting up to 30 s (0x38)", pin_step}};

}  // namespace

}  // namespace korvel::cli

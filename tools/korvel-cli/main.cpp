// korvel-cli [--port N | --device PATH | --usb] [--baud B] [--trace[=FILE]] COMMAND [ARGS...]
// With no reader named, the command runs on the built-in virtual reader (on Windows over virtual
// USB only: the serial side needs a pseudo-terminal).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>
#ifndef _WIN32
#  include <unistd.h>
#endif

#include "sim/card_file.h"
#include "sim/transports.h"
#include "tools/korvel-cli/cli.h"
#include "tools/common/program_info.h"
#include "tools/korvel-cli/platform.h"

using namespace korvel;

namespace {

// Turns the command line into a run on one reader: it parses the options, chooses a real reader or
// the built-in virtual one, opens it, runs the command found by name and closes it. The virtual
// reader announces its addresses in environment variables, so it has to exist before the library
// opens a port. The word demo takes a path of its own, in which run_demo opens each link of the
// virtual reader in turn and runs all registered steps on it. Usage errors and failed opens return
// 2, exceptions 1; otherwise the command's own code is passed on.
struct options {
    // Optional because 0 is a usable port number (COM1) and cannot stand for "not given".
    std::optional<int32_t> port;
    std::string device;
    bool virtual_usb = false;
    std::string cards;
    uint32_t baud = 115200;
    std::optional<std::string> trace;  // where the library's frame trace goes
    std::vector<std::string> words;
};

std::string usage_text()
{
    std::string text =
        "usage: korvel-cli [--port N | --device PATH] [--baud B] [--usb] [--cards FILE] [--trace[=FILE]]\n"
        "                  COMMAND [ARGS]\n\n"
        "Runs the reader library's functions on a real or virtual reader and prints each result with its\n"
        "meaning. Without --port or --device the built-in virtual reader is used (serial pty; --usb:\n"
        "virtual USB), set up from --cards FILE when given.\n\n"
        "options:\n"
        "  --port N          qx_init port number: 0 = COM1, 1 = COM2, ...; 100 to 117 = the USB reader\n"
        "  --device PATH     a serial device (\\\\.\\COM3, /dev/ttyUSB0)\n"
        "  --baud B          serial speed (default 115200)\n"
        "  --usb             the built-in virtual reader on virtual USB\n"
        "  --cards FILE      the built-in virtual reader's cards, from a card file\n"
        "  --trace[=FILE]    the library's frame trace (KORVEL_TRACE) on standard error, or appended to "
        "FILE\n"
        "  --help            this text\n"
        "  --version         the kit's version\n\ncommands:\n"
        "  demo                       the kit's demonstration on the virtual reader\n";
    // auto makes a copy, so the sorting does not disturb the registered list.
    auto commands = cli::subcommands();
    std::stable_sort(commands.begin(), commands.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& c : commands) {
        std::string form = c.name + (c.usage.empty() ? "" : " " + c.usage);
        // Pads short forms to 26 characters so the summaries line up: "m1 uid" gets 20 spaces. A
        // longer form is kept whole and pushes its summary to the right.
        form.resize(std::max<std::size_t>(form.size(), 26), ' ');
        text += "  " + form + " " + c.summary + "\n";
    }
    return text;
}

void print_usage()
{
    std::fputs(usage_text().c_str(), stdout);
}

std::optional<options> parse_options(int argc, char** argv)
{
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that lacks its value matches none of the value branches and ends up in the
        // last one, where it is taken as the command and later reported as unknown.
        const bool has_value = i + 1 < argc;
        if (a == "--port" && has_value) {
            const auto n = cli::parse_number(argv[++i], INT32_MIN, INT32_MAX);
            if (!n) return std::nullopt;
            o.port = static_cast<int32_t>(*n);
        } else if (a == "--device" && has_value) {
            o.device = argv[++i];
        } else if (a == "--baud" && has_value) {
            const auto n = cli::parse_number(argv[++i], 1, UINT32_MAX);
            if (!n) return std::nullopt;
            o.baud = static_cast<uint32_t>(*n);
        } else if (a == "--cards" && has_value) {
            o.cards = argv[++i];
        } else if (a == "--usb") {
            o.virtual_usb = true;
        } else if (a == "--trace") {
            o.trace = "stderr";
        } else if (a.rfind("--trace=", 0) == 0 && a.size() > 8) {
            // The prefix is 8 characters long, so --trace=log gives log. With nothing after the
            // equals sign the argument is taken as the command word.
            o.trace = a.substr(8);
        } else if (a == "-h" || a == "--help") {
            // The same empty result as for a bad number; run answers both with the usage text.
            return std::nullopt;
        } else {
            // The first word that is not an option ends the parsing, so options must stand before
            // the command, and everything after it reaches the command unchanged.
            o.words.assign(argv + i, argv + argc);
            break;
        }
    }
    return o;
}

// The subcommand named by the first one or two words.
const cli::subcommand* find_subcommand(const std::vector<std::string>& words, std::size_t& used)
{
    // Two-word names are tried over the whole list first, so they win over a one-word name that
    // equals the first word alone. used tells run how many words to drop before the arguments.
    for (const auto& c : cli::subcommands()) {
        if (words.size() >= 2 && c.name == words[0] + " " + words[1]) {
            used = 2;
            return &c;
        }
    }
    for (const auto& c : cli::subcommands()) {
        if (!words.empty() && c.name == words[0]) {
            used = 1;
            return &c;
        }
    }
    return nullptr;
}

int32_t open_reader(const options& o)
{
    // A device wins when both a device and a port are given.
    if (!o.device.empty()) return QX_init_comm(o.device.c_str(), o.baud);
    // Without a device the port must be set; run calls this function only when one of the two is
    // given.
    return qx_init(*o.port, o.baud);
}

// The library's text of a failed open: the device tried and why.
std::string open_failure_text(int32_t(KORVEL_CALL* text_of)(char*, uint32_t))
{
    // The first call, without a buffer, asks for the length, and one byte is added for the NUL.
    // The second call fills the buffer, and its result trims the string: a text of 12 characters
    // gets 13 bytes and ends at 12.
    std::string text(static_cast<std::size_t>(text_of(nullptr, 0)) + 1, '\0');
    text.resize(static_cast<std::size_t>(text_of(text.data(), static_cast<uint32_t>(text.size()))));
    return text;
}

// Why the reader named in the options could not be opened, as the library says it.
void explain_open_failure(const options& o, int32_t code)
{
    std::fprintf(stderr, "korvel-cli: the reader could not be opened (%d)\n", code);
    std::fprintf(stderr, "  %s: %s\n", open_failure_text(qx_last_open_device).c_str(),
                 open_failure_text(qx_last_open_message).c_str());
    // For USB the library knows no more than "none found": say where it looked.
    if (!o.device.empty() || !o.port || *o.port < 100 || *o.port > 117) return;
    // A variable that is set but empty counts as unset and leads to the hint about device access.
    if (const char* address = std::getenv("KORVEL_VIRTUAL_USB"); address && *address)
        std::fprintf(stderr, "  no virtual reader answers on KORVEL_VIRTUAL_USB=%s\n", address);
    else
        std::fprintf(stderr,
                     "  on Linux the user needs read and write access to the reader's /dev/hidraw* node\n");
}

struct demo_link {
    std::string title;
    int32_t port;
};

#ifdef _WIN32
// The built-in virtual reader, reachable as the USB reader over TCP on the loopback address while
// it lives.
struct builtin_reader {
    // Declared before the transport, which is built on it; members are destroyed in reverse order,
    // so the reader also outlives the transport.
    sim::virtual_reader reader;
    // TCP port 0 lets the system choose a free port, so the address to publish has to be asked
    // from usb afterwards.
    sim::usb_transport usb{reader, "tcp:127.0.0.1:0"};
    builtin_reader() { cli::set_environment("KORVEL_VIRTUAL_USB", usb.address()); }

    std::string where() const { return "  USB side:    " + usb.address() + "\n"; }
    std::vector<demo_link> links() const { return {{"USB (port 100)", 100}}; }
};
#else
// The built-in virtual reader, reachable as COM9 and as the USB reader while it lives.
struct builtin_reader {
    // The order matters: both transports are built on reader, and being declared after it they are
    // destroyed before it.
    sim::virtual_reader reader;
    sim::pty_transport pty{reader};
    // The process id in the socket's name keeps two runs at the same time apart.
    sim::usb_transport usb{reader, "/tmp/korvel-cli-" + std::to_string(::getpid()) + ".sock"};
    builtin_reader()
    {
        // The members are complete when this body runs, so the addresses are known, and a later
        // qx_init can find the reader through them.
        cli::set_environment("KORVEL_COM9", pty.device_path());
        cli::set_environment("KORVEL_VIRTUAL_USB", usb.address());
    }

    std::string where() const
    {
        return "  serial side: " + pty.device_path() + " (COM9)\n  USB side:    " + usb.address() + "\n";
    }
    std::vector<demo_link> links() const
    {
        // Port numbers count from 0 for COM1, so 8 is COM9.
        return {{"serial (COM9, 115200 baud)", 8}, {"USB (port 100)", 100}};
    }
};
#endif

// What the virtual reader received during a step: command code and data bytes.
void show_received(const sim::virtual_reader& reader, std::size_t from)
{
    const auto commands = reader.commands();
    // from is the number of commands received before the step: with 5 before and 8 after, entries
    // 5, 6 and 7 are shown.
    for (std::size_t i = from; i < commands.size(); ++i) {
        const auto& c = commands[i];
        // Long data is cut to its first 24 bytes, followed by the full size.
        const std::string data = c.data.size() > 24 ? cli::hex(c.data.data(), 24) + "... (" +
                                                          std::to_string(c.data.size()) + " bytes)"
                                                    : cli::hex(c.data.data(), c.data.size());
        std::printf("   reader received command %02X, %s\n", c.code,
                    data.empty() ? "no data" : ("data " + data).c_str());
    }
}

int run_demo(builtin_reader& builtin)
{
    std::printf("Korvel demo on the virtual reader\n%s\n", builtin.where().c_str());
    int failures = 0;
    for (const auto& link : builtin.links()) {
        std::printf("== reader on %s ==\n", link.title.c_str());
        cli::context ctx;
        ctx.virtual_reader = &builtin.reader;
        ctx.handle = qx_init(link.port, 115200);
        // A link that does not open counts as one failure, and the demo goes on with the next
        // link.
        if (ctx.handle <= 0) {
            cli::report("open", ctx.handle);
            ++failures;
            continue;
        }
        std::printf("opened: handle %d\n", ctx.handle);
        for (const auto& step : cli::demo_steps()) {
            std::printf("-- %s\n", step.title.c_str());
            // Taken before the step runs, so show_received lists only what this step sent, also
            // when it failed.
            const std::size_t before = builtin.reader.commands().size();
            if (!step.run(ctx)) {
                std::printf("   step failed\n");
                ++failures;
            }
            show_received(builtin.reader, before);
        }
        // The link is closed before the next one is opened. The result is printed but not counted
        // as a failure.
        cli::report("close", qx_exit(ctx.handle));
        std::printf("\n");
    }
    // The success text has no conversion in it; printf ignores the surplus argument.
    std::printf(failures ? "demo finished with %d failed step(s)\n" : "demo finished: every step worked\n",
                failures);
    return failures ? 1 : 0;
}

int run(int argc, char** argv)
{
    if (const auto status = program_info::answer(argc, argv, "korvel-cli", usage_text())) return *status;
    const auto o = parse_options(argc, argv);
    if (!o || o->words.empty()) {
        print_usage();
        return 2;
    }
    // Before the library's first open, which is when it looks at KORVEL_TRACE.
    if (o->trace) cli::set_environment("KORVEL_TRACE", *o->trace);
    // Naming a port or a device selects a real reader.
    const bool real = o->port || !o->device.empty();
    std::unique_ptr<builtin_reader> builtin;
    // The demo gets the virtual reader even when a port or device is named, so run_demo can rely
    // on builtin being set.
    if (!real || o->words[0] == "demo") builtin = std::make_unique<builtin_reader>();
    // Cards are loaded before anything is opened, so the first command already finds them. Without
    // a virtual reader, --cards has no effect.
    if (builtin && !o->cards.empty()) {
        if (const auto problem = sim::load_card_file(builtin->reader, o->cards); !problem.empty()) {
            std::fprintf(stderr, "korvel-cli: %s: %s\n", o->cards.c_str(), problem.c_str());
            return 2;
        }
    }
    if (o->words[0] == "demo") return run_demo(*builtin);

    std::size_t used = 0;
    const cli::subcommand* command = find_subcommand(o->words, used);
    if (!command) {
        std::fprintf(stderr, "korvel-cli: unknown command '%s'\n", o->words[0].c_str());
        print_usage();
        return 2;
    }
    cli::context ctx;
    // Drops the words of the command's name: "m1 read 4" has used 2 and leaves "4".
    ctx.args.assign(o->words.begin() + static_cast<std::ptrdiff_t>(used), o->words.end());
    // Null with a real reader; commands test this before they touch simulated cards or the screen.
    ctx.virtual_reader = builtin ? &builtin->reader : nullptr;
    // The virtual reader is opened at port 100 with --usb, or where USB is its only link;
    // otherwise at port 8, its serial side.
    ctx.handle =
        real ? open_reader(*o) : qx_init(o->virtual_usb || builtin->links().size() == 1 ? 100 : 8, o->baud);
    if (ctx.handle <= 0) {
        if (real)
            explain_open_failure(*o, ctx.handle);
        else
            cli::report("open reader", ctx.handle);
        return 2;
    }
    const int code = command->run(ctx);
    // Closed while builtin still exists, since that is destroyed only when run returns.
    qx_exit(ctx.handle);
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    // Catching here makes the stack unwind, so the virtual reader's destructors run even when a
    // command throws.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvel-cli: %s\n", e.what());
        return 1;
    }
}

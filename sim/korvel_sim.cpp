// korvel-sim: runs a virtual reader until it is interrupted, and prints how a host program reaches
// it: on a pseudo-terminal (POSIX) and on virtual USB, over a Unix socket (POSIX) or over TCP.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#ifndef _WIN32
#  include <unistd.h>
#endif

#include "card_file.h"
#include "transports.h"
#include "tools/common/program_info.h"

namespace {

using namespace korvel;

// A signal handler may portably write only an object of this kind, and volatile makes the wait
// loop in run() read it afresh on each pass.
volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int)
{
    stop_requested = 1;
}

#ifdef _WIN32
constexpr const char* usage_text =
    "usage: korvel-sim [--cards FILE] [--tcp [HOST:]PORT]\n"
    "  --cards FILE        card file with [section] key = value lines\n"
    "  --tcp [HOST:]PORT   virtual USB on TCP (default 127.0.0.1:47003; only this computer can\n"
    "                      connect unless HOST names another address of it)\n"
    "  --help              this text\n"
    "  --version           the kit's version\n";
#else
constexpr const char* usage_text =
    "usage: korvel-sim [--cards FILE] [--socket PATH | --tcp [HOST:]PORT] [--com N]\n"
    "  --cards FILE        card file with [section] key = value lines\n"
    "  --socket PATH       virtual USB socket (default /tmp/korvel-sim-<pid>.sock)\n"
    "  --tcp [HOST:]PORT   virtual USB on TCP instead (HOST defaults to 127.0.0.1, so that only\n"
    "                      this computer can connect unless another address is named)\n"
    "  --com N             COM number to suggest for the serial side (default 3)\n"
    "  --help              this text\n"
    "  --version           the kit's version\n";
#endif

// Bad arguments end with code 2 and the text on stderr, which sets them apart from the 1 of a
// reader that could not start.
int usage()
{
    std::fputs(usage_text, stderr);
    return 2;
}

struct options {
    std::string cards;
    std::string usb_address;
    int com = 3;
};

// "[HOST:]PORT" as a virtual USB address; loopback unless a host is named.
std::optional<std::string> tcp_option(const std::string& value)
{
    const std::string with_host = value.find(':') == std::string::npos ? "127.0.0.1:" + value : value;
    const auto endpoint = virtual_usb::parse_tcp_endpoint(with_host);
    if (!endpoint) return std::nullopt;
    // The address is rebuilt with tcp_prefix in front, because usb_transport takes anything
    // without that prefix for a Unix socket path.
    return sim::tcp_address(endpoint->host, endpoint->port);
}

std::optional<options> parse(int argc, char** argv)
{
    options o;
#ifdef _WIN32
    o.usb_address = "tcp:127.0.0.1:47003";
#else
    // The process id keeps two simulators apart: listen_unix removes whatever is at its path, so a
    // shared default would let the second take the first one's socket.
    o.usb_address = "/tmp/korvel-sim-" + std::to_string(::getpid()) + ".sock";
#endif
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Arguments come in pairs of name and value, so a name in last place fails here before it
        // is compared with the known ones.
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        if (arg == "--cards") {
            o.cards = value;
        } else if (arg == "--tcp") {
            const auto address = tcp_option(value);
            if (!address) return std::nullopt;
            // --tcp and --socket set the same field, so the later of them wins.
            o.usb_address = *address;
#ifndef _WIN32
        } else if (arg == "--socket") {
            o.usb_address = value;
        } else if (arg == "--com") {
            o.com = std::atoi(value.c_str());
#endif
        } else {
            return std::nullopt;
        }
    }
    return o;
}

void print_usb(const sim::usb_transport& usb)
{
#ifdef _WIN32
    std::printf(
        "  usb:    set KORVEL_VIRTUAL_USB=%s   (PowerShell: $env:KORVEL_VIRTUAL_USB=\"%s\")\n"
        "          then run the program, which opens the reader with qx_init(100, 0)\n",
        usb.address().c_str(), usb.address().c_str());
#else
    std::printf("  usb:    export KORVEL_VIRTUAL_USB=%s   then qx_init(100, 0)\n", usb.address().c_str());
#endif
}

// The reader is declared before the transports and so outlives them: their threads use it until
// their destructors have joined them. Cards are loaded before either thread exists.
int run(const options& o)
{
    sim::virtual_reader reader;
    if (!o.cards.empty()) {
        if (const std::string problem = sim::load_card_file(reader, o.cards); !problem.empty()) {
            std::fprintf(stderr, "korvel-sim: %s: %s\n", o.cards.c_str(), problem.c_str());
            return 1;
        }
    }
    std::printf("virtual reader running\n");
#ifndef _WIN32
    sim::pty_transport serial(reader);
    // The COM number counts from one and the port of qx_init from zero: with the default 3 this
    // prints KORVEL_COM3 and qx_init(2, 115200).
    std::printf(
        "  serial: %s\n"
        "          export KORVEL_COM%d=%s   then qx_init(%d, 115200) or QX_init_comm(\"%s\", 115200)\n",
        serial.device_path().c_str(), o.com, serial.device_path().c_str(), o.com - 1,
        serial.device_path().c_str());
#endif
    sim::usb_transport usb(reader, o.usb_address);
    print_usb(usb);
    std::printf("stop with Ctrl-C\n");
    // Output to a pipe is held in a buffer, so without the flush a script that waits for the
    // address would not see it while the loop below runs.
    std::fflush(stdout);
    // From here on Ctrl-C only sets the flag. The loop sees it within about 100 ms, and returning
    // from run() lets the destructors join the threads and remove the socket file.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (const auto status = korvel::program_info::answer(argc, argv, "korvel-sim", usage_text))
        return *status;
    const auto o = parse(argc, argv);
    if (!o) return usage();
    try {
        // Constructors of the transports report failure by throwing; whatever was already built is
        // unwound before the message is printed.
        return run(*o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvel-sim: %s\n", e.what());
        return 1;
    }
}

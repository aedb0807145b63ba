// korvel-sim: runs a virtual reader on a pseudo-terminal and a virtual USB socket until it is
// interrupted, and prints how a host program reaches it.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "sim/card_file.h"
#include "sim/transports.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

int usage()
{
    std::fprintf(stderr,
                 "usage: korvel-sim [--cards FILE] [--socket PATH] [--com N]\n"
                 "  --cards FILE   card file with [section] key = value lines\n"
                 "  --socket PATH  virtual USB socket (default /tmp/korvel-sim-<pid>.sock)\n"
                 "  --com N        COM number to suggest for the serial side (default 3)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string cards, socket_path = "/tmp/korvel-sim-" + std::to_string(::getpid()) + ".sock";
    int com = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--cards") cards = argv[++i];
        else if (arg == "--socket") socket_path = argv[++i];
        else if (arg == "--com") com = std::atoi(argv[++i]);
        else return usage();
    }
    korvel::sim::virtual_reader reader;
    if (!cards.empty()) {
        if (const std::string problem = korvel::sim::load_card_file(reader, cards); !problem.empty()) {
            std::fprintf(stderr, "korvel-sim: %s: %s\n", cards.c_str(), problem.c_str());
            return 1;
        }
    }
    korvel::sim::pty_transport serial(reader);
    korvel::sim::usb_transport usb(reader, socket_path);
    std::printf("virtual reader running\n"
                "  serial: %s\n"
                "          export KORVEL_COM%d=%s   then qx_init(%d, 115200) or QX_init_comm(\"%s\", 115200)\n"
                "  usb:    export KORVEL_VIRTUAL_USB=%s   then qx_init(100, 0)\n"
                "stop with Ctrl-C\n",
                serial.device_path().c_str(), com, serial.device_path().c_str(), com - 1,
                serial.device_path().c_str(), socket_path.c_str());
    std::fflush(stdout);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    while (!stop_requested) ::pause();
    return 0;
}

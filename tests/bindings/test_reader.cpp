// binding-test-reader: a virtual reader for the language bindings' tests. It runs on a pty and a
// virtual USB socket, prints where they are, then answers requests on standard input so that a
// test written in any language can see what the reader received:
//   out:  "serial <pty path>", "usb <socket path>", "ready"
//   in:   "log"   -> one "<code> <data>" line (upper-case hex; the code alone when a command has
//                    no data) per command received, then "end"
//         "clear" -> forgets the commands received so far, then "ok"
// It ends when standard input closes.
#include <unistd.h>

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <string>

#include "sim/card_file.h"
#include "sim/transports.h"

namespace {

void print_hex(const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes) std::cout << std::setw(2) << static_cast<int>(b);
}

void print_log(const korvel::sim::virtual_reader& reader)
{
    std::cout << std::hex << std::uppercase << std::setfill('0');
    for (const auto& c : reader.commands()) {
        print_hex({c.code});
        if (!c.data.empty()) {
            std::cout << ' ';
            print_hex(c.data);
        }
        std::cout << '\n';
    }
    std::cout << "end" << std::endl;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: binding-test-reader CARD_FILE\n");
        return 2;
    }
    korvel::sim::virtual_reader reader;
    if (const std::string problem = korvel::sim::load_card_file(reader, argv[1]); !problem.empty()) {
        std::fprintf(stderr, "binding-test-reader: %s: %s\n", argv[1], problem.c_str());
        return 1;
    }
    korvel::sim::pty_transport serial(reader);
    korvel::sim::usb_transport usb(reader, "/tmp/korvel-binding-" + std::to_string(::getpid()) + ".sock");
    std::cout << "serial " << serial.device_path() << '\n'
              << "usb " << usb.address() << '\n'
              << "ready" << std::endl;
    for (std::string request; std::getline(std::cin, request);) {
        if (request == "log") {
            print_log(reader);
        } else if (request == "clear") {
            reader.clear_log();
            std::cout << "ok" << std::endl;
        } else {
            std::cout << "unknown request" << std::endl;
        }
    }
    return 0;
}

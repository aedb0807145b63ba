// binding-test-reader: a virtual reader for the language bindings' tests. It runs on a pty and a
// virtual USB socket, prints where they are, then answers requests on standard input so that a
// test written in any language can see what the reader received:
//   out:  "serial <pty path>", "usb <socket path>", "ready"
//   in:   "log"   -> one "<code> <data>" line (upper-case hex; the code alone when a command has
//                    no data) per command received, then "end"
//         "clear" -> forgets the commands received so far, then "ok"
//         "fault <kind> [<status hex>]" -> the next answer carries the fault (status, no_answer,
//                    wrong_check, hang_up), then "ok"
// It ends when standard input closes.
#include <unistd.h>

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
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

// "status 66", "hang_up": the fault a request names, or none for an unknown kind.
std::optional<korvel::sim::fault> parse_fault(std::istringstream& words)
{
    using korvel::sim::fault_kind;
    static const std::map<std::string, fault_kind> kinds = {{"status", fault_kind::status},
                                                            {"no_answer", fault_kind::no_answer},
                                                            {"wrong_check", fault_kind::wrong_check},
                                                            {"hang_up", fault_kind::hang_up}};
    std::string name;
    words >> name;
    const auto kind = kinds.find(name);
    if (kind == kinds.end()) return std::nullopt;
    korvel::sim::fault f{.kind = kind->second};
    if (f.kind == fault_kind::status) {
        unsigned status = 0;
        if (!(words >> std::hex >> status) || status > 0xFF) return std::nullopt;
        f.status = static_cast<uint8_t>(status);
    }
    return f;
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
        } else if (request.starts_with("fault ")) {
            std::istringstream words(request.substr(6));
            const auto f = parse_fault(words);
            if (f) reader.inject(*f);
            std::cout << (f ? "ok" : "unknown fault") << std::endl;
        } else {
            std::cout << "unknown request" << std::endl;
        }
    }
    return 0;
}

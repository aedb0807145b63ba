// korvel-cli's framework: subcommands and demo steps register themselves from their family's
// source; main.cpp opens the reader and runs them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvel.h"

namespace korvel::sim {
class virtual_reader;
}

namespace korvel::cli {

struct context {
    int32_t handle = -1;
    std::vector<std::string> args;                  // the subcommand's own arguments
    sim::virtual_reader* virtual_reader = nullptr;  // set when the built-in virtual reader runs
};

struct subcommand {
    std::string name;   // "m1 read", "version": one or two words
    std::string usage;  // arguments after the name
    std::string summary;
    std::function<int(context&)> run;  // process exit code
};

struct subcommand_registration {
    explicit subcommand_registration(subcommand c);
};

const std::vector<subcommand>& subcommands();

// A step of `korvel-cli demo`, run in order on the virtual reader over both links; it prints what
// it does and returns false when something did not work.
struct demo_step {
    int order = 0;
    std::string title;
    std::function<bool(context&)> run;
};

struct demo_registration {
    explicit demo_registration(demo_step s);
};

// The demo steps in their order.
std::vector<demo_step> demo_steps();

// A result code in plain words.
std::string describe_result(int32_t code);

// Prints "<what>: ok" or "<what>: failed (<code>): <words>" and gives the exit code (0 or 1).
int report(const std::string& what, int32_t code);

std::string hex(const uint8_t* bytes, std::size_t n);
// Parses hex text of an even number of digits (spaces allowed); empty on error.
std::optional<std::vector<uint8_t>> parse_hex(const std::string& text);
// Parses a decimal or 0x-prefixed number within [lo, hi].
std::optional<long long> parse_number(const std::string& text, long long lo, long long hi);

}  // namespace korvel::cli

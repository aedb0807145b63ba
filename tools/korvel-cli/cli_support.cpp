/*
 * Holds the two lists that registration objects in other sources fill during static
 * initialisation, and the text helpers the subcommands share. The lists are only reached through
 * accessor functions, so it does not matter which source is initialised first. Subcommands keep
 * their order of registration, while demo steps are sorted each time they are asked for.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "tools/korvel-cli/cli.h"

namespace korvel::cli {

namespace {

std::vector<subcommand>& subcommand_list()
{
    // Made on the first call: a registration object in another source may run before this source's
    // own globals exist, and a plain global vector could then be used before its construction.
    static std::vector<subcommand> list;
    return list;
}

std::vector<demo_step>& demo_list()
{
    static std::vector<demo_step> list;
    return list;
}

}  // namespace

subcommand_registration::subcommand_registration(subcommand c)
{
    subcommand_list().push_back(std::move(c));
}
const std::vector<subcommand>& subcommands()
{
    return subcommand_list();
}

demo_registration::demo_registration(demo_step s)
{
    demo_list().push_back(std::move(s));
}
std::vector<demo_step> demo_steps()
{
    // Sorts a copy and leaves the list itself in registration order. The stable sort keeps steps
    // with the same order number in the order they registered.
    auto steps = demo_list();
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
    return steps;
}

std::string describe_result(int32_t code)
{
    // The words match what the library's calls return; a negative code not listed here still gets
    // a general "failure".
    switch (code) {
        case 0:
            return "success";
        case -1:
            return "the reader did not answer, its answer was not valid, or it reported an error";
        case -2:
            return "a value is out of its range; nothing was sent";
        case -4:
            return "the port cannot be opened";
        case -10:
            return "the date or time is out of range; nothing was sent";
        case -35:
            return "the glyph file chs16.fon cannot be read from the current directory";
        case -36:
            return "this USB reader handle is already closed";
        case -39:
            return "no usable USB reader (vendor 0471, product 7003) was found, or its handle is closed";
        case -129:
            return "the card did not keep the data: the read-back differs";
        case -143:
            return "the length is out of range; nothing was sent";
        case -144:
            return "the address is out of range; nothing was sent";
        default:
            return code < 0 ? "failure" : "success";
    }
}

int report(const std::string& what, int32_t code)
{
    if (code == 0) {
        std::printf("%s: ok\n", what.c_str());
        return 0;
    }
    std::printf("%s: failed (%d): %s\n", what.c_str(), code, describe_result(code).c_str());
    return 1;
}

std::string hex(const uint8_t* bytes, std::size_t n)
{
    // Two digits for each byte, so the string has its full size before hex_a writes into it; n of
    // 0 gives an empty string.
    std::string out(2 * n, '0');
    hex_a(bytes, out.data(), static_cast<uint32_t>(n));
    return out;
}

std::optional<std::vector<uint8_t>> parse_hex(const std::string& text)
{
    std::string digits;
    // Spaces may stand anywhere, even inside a pair: "00 84" and "0 08 4" both become "0084".
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes(digits.size() / 2);
    // Anything but the full byte count from a_hex is treated as malformed text.
    if (a_hex(digits.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size())) !=
        static_cast<int32_t>(bytes.size()))
        return std::nullopt;
    return bytes;
}

std::optional<long long> parse_number(const std::string& text, long long lo, long long hi)
{
    // Without this check empty text would pass as 0, since strtoll would leave end at the
    // terminator.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // Base 0 lets the prefix choose, so "0x10" is 16. Text left over, as in "12a", leaves end
    // short of the terminator and is refused.
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (*end != '\0' || v < lo || v > hi) return std::nullopt;
    return v;
}

}  // namespace korvel::cli

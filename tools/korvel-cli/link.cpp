// Subcommands and demo steps of the reader link: the version request.
#include <cstdio>
#include <string>

#include "tools/korvel-cli/cli.h"

namespace korvel::cli {

namespace {

// The version's bytes as text, with '.' for what is not printable ASCII.
std::string printable(const char* hex_text)
{
    std::string out;
    for (const char* p = hex_text; p[0] && p[1]; p += 2) {
        uint8_t b = 0;
        a_hex(p, &b, 1);
        out += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
    }
    return out;
}

int show_version(context& ctx)
{
    char text[4096];
    const int32_t result = qx_getver(ctx.handle, text);
    if (result == 0) std::printf("reader version: %s (\"%s\")\n", text, printable(text).c_str());
    return report("version", result);
}

const subcommand_registration version_command{
    {"version", "", "asks the reader for its version (command 0x60)", show_version}};

const demo_registration version_step{
    {10, "version request (0x60)", [](context& ctx) { return show_version(ctx) == 0; }}};

}  // namespace

}  // namespace korvel::cli

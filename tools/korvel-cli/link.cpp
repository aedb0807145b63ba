// Subcommands and demo steps of the reader link: the version request.
#include <cstdio>

#include "tools/korvel-cli/cli.h"

namespace korvel::cli {

namespace {

int show_version(context& ctx)
{
    char text[4096];
    const int32_t result = qx_getver(ctx.handle, text);
    if (result == 0) std::printf("reader version: %s\n", text);
    return report("version", result);
}

const subcommand_registration version_command{
    {"version", "", "asks the reader for its version (command 0x60)", show_version}};

const demo_registration version_step{{10, "version request (0x60)", [](context& ctx) { return show_version(ctx) == 0; }}};

}  // namespace

}  // namespace korvel::cli

// The reader's own identity: the version request.
#include "reader_core.h"

namespace korvel::sim {

std::string_view reader_core::name() const
{
    return "reader";
}

void reader_core::attach(virtual_reader& reader)
{
    // The version is read when the request comes in, so a text configured after attach is still
    // the one answered. Request data are ignored.
    reader.on(0x60, [this](std::span<const uint8_t>) { return answer{0, version}; });
}

bool reader_core::configure(std::string_view key, std::string_view value)
{
    if (key != "version") return false;
    // The characters are stored as they are, not parsed as hex.
    version.assign(value.begin(), value.end());
    return true;
}

static const module_registration registration{
    []() -> std::unique_ptr<card_module> { return std::make_unique<reader_core>(); }};

}  // namespace korvel::sim

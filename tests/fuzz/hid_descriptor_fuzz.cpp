// Arbitrary report descriptors and uevent texts, as a device (or a broken driver) may present
// them: the parsers read nothing outside the bytes given, and the link opens a device only when
// the input report length they give is one a reader can have.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "reader/link/hid_transport.h"
#include "reader/link/platform/hid_descriptor.h"

namespace {

using namespace korvel;

class described_port final : public platform::hid_port {
public:
    explicit described_port(uint32_t report_length) : report_length_(report_length) {}
    uint32_t input_report_length() override { return report_length_; }
    bool set_feature(const uint8_t*, uint32_t) override { return true; }
    bool flush_input() override { return true; }
    int32_t read_input(uint8_t*, uint32_t, uint32_t) override { return -1; }
    bool close() override { return true; }

private:
    uint32_t report_length_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const auto bytes = std::make_unique<uint8_t[]>(size);
    std::copy_n(data, size, bytes.get());

    const auto layout = platform::parse_input_reports({bytes.get(), size});
    const auto device = hid_transport_on(std::make_unique<described_port>(layout.report_length));
    if (device && (layout.report_length < 2 || layout.report_length > max_input_report_length))
        __builtin_trap();
    if (device && device->payload_length() != layout.report_length - 1) __builtin_trap();

    const auto ids = platform::parse_hid_uevent({reinterpret_cast<const char*>(bytes.get()), size});
    (void)ids;
    return 0;
}

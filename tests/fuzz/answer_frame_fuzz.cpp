// Feeds arbitrary reader output to both transports' answer handling: whatever arrives, the
// exchange ends with a result and never reads or writes outside the answer buffer.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "reader/link/exchange.h"
#include "reader/link/frame.h"

namespace {

using namespace korvel;

// A serial port whose reader says exactly the fuzz input, then nothing.
class scripted_serial final : public platform::serial_port {
public:
    scripted_serial(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool set_queue_sizes(uint32_t, uint32_t) override { return true; }
    bool set_timeouts(const platform::serial_timeouts&) override { return true; }
    bool get_timeouts(platform::serial_timeouts&) override { return true; }
    bool configure_line(uint32_t) override { return true; }
    int32_t write(const uint8_t*, uint32_t n) override { return static_cast<int32_t>(n); }
    int32_t read(uint8_t* buffer, uint32_t n) override
    {
        const auto k = static_cast<uint32_t>(std::min<std::size_t>(n, size_ - at_));
        std::copy_n(data_ + at_, k, buffer);
        at_ += k;
        return static_cast<int32_t>(k);
    }
    bool purge() override { return true; }
    bool close() override { return true; }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A HID device whose input reports are the fuzz input cut into reports.
class scripted_hid final : public platform::hid_port {
public:
    scripted_hid(const uint8_t* data, std::size_t size, uint32_t report_length)
        : data_(data), size_(size), length_(report_length) {}
    uint32_t input_report_length() override { return length_; }
    bool set_feature(const uint8_t*, uint32_t) override { return true; }
    bool flush_input() override { return true; }
    int32_t read_input(uint8_t* report, uint32_t length, uint32_t) override
    {
        if (at_ >= size_) return -1;
        const auto k = static_cast<uint32_t>(std::min<std::size_t>(length, size_ - at_));
        std::copy_n(data_ + at_, k, report);
        at_ += k;
        return static_cast<int32_t>(k);
    }
    bool close() override { return true; }

private:
    const uint8_t* data_;
    std::size_t size_;
    uint32_t length_;
    std::size_t at_ = 0;
};

const std::vector<uint8_t> version_request = *build_command_frame(0x60, {});

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    // The first byte picks the report length of the HID run.
    const uint32_t report_length = 2u + data[0] % 80u;
    ++data;
    --size;

    // The answer buffers are exactly answer_capacity bytes, on the heap so that the sanitizer
    // sees any access past them.
    auto serial_answer = std::make_unique<uint8_t[]>(answer_capacity);
    uint32_t length = 0;
    scripted_serial serial(data, size);
    if (serial_transceive(serial, version_request.data(), static_cast<uint32_t>(version_request.size()),
                          serial_answer.get(), &length) == 0) {
        if (length > answer_capacity) __builtin_trap();
        (void)decode_answer({serial_answer.get(), length});
    }

    auto hid_answer = std::make_unique<uint8_t[]>(answer_capacity);
    hid_device device;
    device.port = std::make_unique<scripted_hid>(data, size, report_length);
    device.payload_length = report_length - 1;
    device.first_report_wait_ms = 0;
    if (hid_transceive(device, version_request.data(), static_cast<uint32_t>(version_request.size()),
                       hid_answer.get(), &length) == 0) {
        if (length > answer_capacity) __builtin_trap();
        (void)decode_answer({hid_answer.get(), length});
    }
    return 0;
}

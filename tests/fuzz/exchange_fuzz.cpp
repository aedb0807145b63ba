// Whole exchanges through a scripted serial port and a scripted HID device: the fuzz input is the
// script of what the port does at each step (how many characters a read brings and which, a
// time-out, a failed read, a partial or refused write, a short report, a device that is gone).
// Whatever it does, an exchange ends with a documented result, never touches the caller's answer
// beyond what it reports (nor at all when it fails), and the trace of it stays within its buffers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "reader/link/hid_transport.h"
#include "reader/link/link.h"
#include "reader/link/port_registry.h"
#include "reader/link/registry_state.h"
#include "reader/link/serial_transport.h"
#include "reader/link/trace.h"
#include "tests/fuzz/fuzz_script.h"

namespace {

using namespace korvel;

using fuzzing::script;

class scripted_serial final : public platform::serial_port {
public:
    explicit scripted_serial(script& s) : s_(s) {}
    bool set_queue_sizes(uint32_t, uint32_t) override { return true; }
    bool set_timeouts(const platform::serial_timeouts& t) override
    {
        timeouts_ = t;
        return s_.next() != 0xFF;
    }
    bool get_timeouts(platform::serial_timeouts& t) override
    {
        t = timeouts_;
        return s_.next() != 0xFF;
    }
    bool configure_line(uint32_t) override { return true; }
    int32_t write(const uint8_t*, uint32_t n) override
    {
        const uint8_t c = s_.next();
        if (c == 0xFF) return -1;
        if (c == 0xFE) return 0;
        return static_cast<int32_t>(c >= 0x80 ? n : std::min<uint32_t>(n, c % 16u + 1));
    }
    // A control byte: 0xF0 to 0xF7 a time-out, 0xF8 and above a failed read; otherwise 1 to 32
    // characters (never more than asked) taken from the script.
    int32_t read_some(uint8_t* buffer, uint32_t max) override
    {
        if (max == 0) return 0;
        const uint8_t c = s_.next();
        if (s_.done() || (c >= 0xF0 && c < 0xF8)) return 0;
        if (c >= 0xF8) return -1;
        const uint32_t n = std::min<uint32_t>(max, c % 32u + 1);
        for (uint32_t i = 0; i < n; ++i) buffer[i] = s_.next();
        return static_cast<int32_t>(n);
    }
    bool purge() override { return s_.next() != 0xFF; }
    bool close() override { return true; }

private:
    script& s_;
    platform::serial_timeouts timeouts_;
};

class scripted_hid final : public platform::hid_port {
public:
    scripted_hid(script& s, uint32_t report_length) : s_(s), report_length_(report_length) {}
    uint32_t input_report_length() override { return report_length_; }
    bool set_feature(const uint8_t*, uint32_t) override { return s_.next() != 0xFF; }
    bool flush_input() override { return true; }
    // A control byte: 0xF0 to 0xF7 a time-out, 0xF8 and above a device that is gone, 0xE0 to
    // 0xEF a short report; otherwise a whole report taken from the script.
    int32_t read_input(uint8_t* report, uint32_t length, uint32_t) override
    {
        const uint8_t c = s_.next();
        if (s_.done() || (c >= 0xF0 && c < 0xF8)) return 0;
        if (c >= 0xF8) return -1;
        const uint32_t n = c >= 0xE0 ? std::min<uint32_t>(length, c - 0xE0u) : length;
        for (uint32_t i = 0; i < n; ++i) report[i] = s_.next();
        return static_cast<int32_t>(n);
    }
    bool close() override { return true; }

private:
    script& s_;
    uint32_t report_length_;
};

constexpr int32_t serial_handle = 1000;
constexpr int32_t usb_handle = 180;
constexpr uint8_t sentinel = 0xC5;

// One exchange on the handle; checks what the caller's buffers hold afterwards.
void exchange_once(int32_t handle, script& s)
{
    const uint8_t code = s.next();
    std::vector<uint8_t> data(s.next() % 40u, 0x5A);
    const trace_secrets secrets{{s.next() % 8u, s.next() % 8u}, {s.next() % 8u, byte_run::to_end}};
    // The caller's answer buffer at the size the interface promises, on the heap.
    auto answer = std::make_unique<uint8_t[]>(max_answer_data);
    std::fill_n(answer.get(), max_answer_data, sentinel);
    uint32_t length = 0xDEADBEEF;
    const int32_t r = reader_exchange(handle, code, data.data(), static_cast<uint32_t>(data.size()),
                                      answer.get(), &length, secrets);
    if (r > 0 || r < -255) __builtin_trap();
    if (r != 0) {
        if (length != 0xDEADBEEF || answer[0] != sentinel) __builtin_trap();
        return;
    }
    if (length > max_answer_data) __builtin_trap();
    for (std::size_t i = length; i < max_answer_data; ++i)
        if (answer[i] != sentinel) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const bool once = [] {
        // The USB entry stays registered for the life of the library, as the open function leaves it.
        register_port(usb_handle, PORT_KIND_USB, nullptr, "USB port 100");
        // The trace's text is built and written too, to nowhere.
        trace::sink = std::fopen("/dev/null", "w");
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    script s(data, size);
    const uint8_t setup = s.next();
    if (setup & 1) {
        register_port(serial_handle, PORT_KIND_SERIAL,
                      std::make_unique<serial_transport>(std::make_unique<scripted_serial>(s), "fuzz line"),
                      "fuzz line");
        exchange_once(serial_handle, s);
        exchange_once(serial_handle, s);
        // The exchange of the card-holder commands, with its time-outs set and restored.
        const reply r = exchange_waiting(serial_handle, 11000, 2, 0x36, {}, secret_answer);
        if (r.ok() && r.data.size() > max_answer_data) __builtin_trap();
        unregister_port(serial_handle);
    } else {
        const uint32_t payload = 1u + setup % 80u;
        auto device = std::make_unique<hid_transport>(std::make_unique<scripted_hid>(s, payload + 1), payload,
                                                      "USB port 100");
        device->first_report_wait_ms = 0;
        transport* added = add_hid_device(std::move(device));
        usb_slot(usb_handle) = added;
        exchange_once(usb_handle, s);
        exchange_once(usb_handle, s);
        usb_slot(usb_handle) = nullptr;
        remove_hid_device(added);
    }
    return 0;
}

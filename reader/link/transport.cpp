/*
 * Opens and drives the two links to a reader: a serial port with its queues, time-outs and line
 * set, or a USB HID device whose data move in fixed-size reports. The report length read at open
 * fixes the payload length L, which both transfer functions use to cut a byte run into reports.
 * Serial time-outs are changed by handle through one function, on which the scoped object relies
 * to save, set and restore them.
 */
#include "reader/link/transport.h"

#include <chrono>
#include <vector>

namespace korvel {

namespace {

constexpr uint16_t reader_vendor_id = 0x0471;
constexpr uint16_t reader_product_id = 0x7003;

platform::serial_timeouts uniform_timeouts(uint32_t ms)
{
    platform::serial_timeouts t;
    t.read_interval = ms;
    t.read_total_constant = ms;
    t.write_total_constant = ms;
    return t;
}

}  // namespace

// A failure at any step closes the port, so a caller never gets one that is only partly
// configured.
std::unique_ptr<platform::serial_port> serial_open(const std::string& name, uint32_t baud)
{
    auto port = platform::open_serial_port(name);
    if (!port) return nullptr;
    if (!port->set_queue_sizes(serial_queue_size, serial_queue_size) ||
        !port->set_timeouts(uniform_timeouts(default_serial_timeout_ms)) || !port->configure_line(baud)) {
        port->close();
        return nullptr;
    }
    return port;
}

std::unique_ptr<hid_device> hid_open()
{
    auto port = platform::open_hid_port(reader_vendor_id, reader_product_id);
    if (!port) return nullptr;
    const uint32_t report_length = port->input_report_length();
    // One byte of each report is the report ID, so a length below 2 leaves no payload, and L = 0
    // would make the n % L tests below divide by zero.
    if (report_length < 2) {
        port->close();
        return nullptr;
    }
    auto device = std::make_unique<hid_device>();
    device->port = std::move(port);
    device->payload_length = report_length - 1;
    return device;
}

int32_t hid_write_reports(hid_device& device, const uint8_t* bytes, uint32_t n)
{
    const uint32_t L = device.payload_length;
    if (n == 0) return 0;
    // With L = 64, n = 128 makes two reports, while n = 100 is refused before anything is sent.
    if (n % L != 0) return -1;
    std::vector<uint8_t> report(L + 1);
    for (uint32_t sent = 0; sent < n; sent += L) {
        report[0] = 0;
        std::copy(bytes + sent, bytes + sent + L, report.begin() + 1);
        // Input still queued from before is dropped, so that it is not read as the answer to these
        // bytes.
        device.port->flush_input();
        if (!device.port->set_feature(report.data(), L + 1)) return sent > 0 ? static_cast<int32_t>(sent) : -1;
    }
    return static_cast<int32_t>(n);
}

int32_t hid_read_reports(hid_device& device, uint8_t* buffer, uint32_t n)
{
    using clock = std::chrono::steady_clock;
    const uint32_t L = device.payload_length;
    if (n == 0) return 0;
    if (n % L != 0) return -1;
    std::vector<uint8_t> report(L + 1);
    for (uint32_t got = 0; got < n; got += L) {
        const auto start = clock::now();
        const auto limit = std::chrono::milliseconds(device.first_report_wait_ms);
        for (;;) {
            const auto elapsed = clock::now() - start;
            // Clamped at zero because a negative remainder cast to uint32_t would become a huge
            // wait.
            const auto left = elapsed < limit ? std::chrono::duration_cast<std::chrono::milliseconds>(limit - elapsed)
                                              : std::chrono::milliseconds(0);
            const int32_t r = device.port->read_input(report.data(), L + 1, static_cast<uint32_t>(left.count()));
            // A short read counts as no report, so only whole payloads reach the buffer.
            if (r == static_cast<int32_t>(L + 1)) break;
            // Only the first report of a call is awaited again, until the wait limit has passed.
            if (got > 0 || clock::now() - start > limit) return got > 0 ? static_cast<int32_t>(got) : -1;
        }
        std::copy(report.begin() + 1, report.end(), buffer + got);
    }
    return static_cast<int32_t>(n);
}

// Since zero means "read", a time-out of zero cannot be set here; when reading fails, value stays
// as it was.
int32_t serial_timeout(int32_t handle, uint32_t& value)
{
    platform::serial_port* port = serial_port_of(handle);
    if (!port) return -1;
    if (value != 0) return port->set_timeouts(uniform_timeouts(value)) ? 0 : -1;
    platform::serial_timeouts current;
    if (!port->get_timeouts(current)) return -1;
    value = current.read_interval;
    return 0;
}

scoped_serial_timeout::scoped_serial_timeout(int32_t handle, uint32_t ms) : handle_(handle)
{
    // saved_ is still 0 here, which makes this call a read; it must come before the set below, or
    // the old value would be lost.
    if (serial_timeout(handle_, saved_) != 0) return;
    uint32_t wanted = ms;
    if (serial_timeout(handle_, wanted) != 0) return;
    changed_ = true;
    ok_ = true;
}

scoped_serial_timeout::~scoped_serial_timeout()
{
    if (changed_) serial_timeout(handle_, saved_);
}

}  // namespace korvel

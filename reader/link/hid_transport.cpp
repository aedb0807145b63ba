#include "reader/link/hid_transport.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "reader/link/frame.h"
#include "reader/link/platform/environment.h"
#include "reader/link/platform/hid_virtual.h"
#include "reader/link/platform/system_error.h"
#include "reader/link/platform/virtual_usb_protocol.h"

namespace korvel {

namespace {

constexpr uint16_t reader_vendor_id = 0x0471;
constexpr uint16_t reader_product_id = 0x7003;

std::unique_ptr<platform::hid_port> open_reader_port()
{
    if (const std::string address = platform::environment_value(virtual_usb::socket_variable);
        !address.empty())
        return platform::open_virtual_hid_port(address, reader_vendor_id, reader_product_id);
    return platform::open_system_hid_port(reader_vendor_id, reader_product_id);
}

}  // namespace

std::unique_ptr<hid_device> hid_open()
{
    return hid_device_on(open_reader_port());
}

std::unique_ptr<hid_device> hid_device_on(std::unique_ptr<platform::hid_port> port)
{
    if (!port) return nullptr;
    const uint32_t report_length = port->input_report_length();
    if (report_length < 2 || report_length > max_input_report_length) {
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
    if (n % L != 0) return -1;
    std::vector<uint8_t> report(L + 1);
    for (uint32_t sent = 0; sent < n; sent += L) {
        report[0] = 0;
        std::copy(bytes + sent, bytes + sent + L, report.begin() + 1);
        device.port->flush_input();
        if (!device.port->set_feature(report.data(), L + 1))
            return sent > 0 ? static_cast<int32_t>(sent) : -1;
    }
    return static_cast<int32_t>(n);
}

int32_t hid_read_reports(hid_device& device, uint8_t* buffer, uint32_t n, link_outcome* ended)
{
    using clock = std::chrono::steady_clock;
    const uint32_t L = device.payload_length;
    if (n == 0) return 0;
    if (n % L != 0) return -1;
    std::vector<uint8_t> report(L + 1);
    const auto limit = std::chrono::milliseconds(device.first_report_wait_ms);
    for (uint32_t got = 0; got < n; got += L) {
        const auto start = clock::now();
        for (;;) {
            const auto elapsed = clock::now() - start;
            const auto left = elapsed < limit
                                  ? std::chrono::duration_cast<std::chrono::milliseconds>(limit - elapsed)
                                  : std::chrono::milliseconds(0);
            const int32_t r =
                device.port->read_input(report.data(), L + 1, static_cast<uint32_t>(left.count()));
            if (r == static_cast<int32_t>(L + 1)) break;
            // Only the first report of a call is awaited again, until the wait limit has passed; a
            // device that is gone (unplugged, or its connection broken) is never read again.
            if (r < 0 || got > 0 || clock::now() - start >= limit) {
                if (ended) *ended = r < 0 ? link_outcome::line_failed : link_outcome::timed_out;
                return got > 0 ? static_cast<int32_t>(got) : -1;
            }
        }
        std::copy(report.begin() + 1, report.end(), buffer + got);
    }
    return static_cast<int32_t>(n);
}

transfer hid_transceive(hid_device& device, std::span<const uint8_t> frame, uint8_t* answer)
{
    const uint32_t L = device.payload_length;
    if (L == 0 || round_up(frame_header_size, L) > answer_capacity) return {link_outcome::frame_refused, 0};
    std::vector<uint8_t> padded(round_up(frame.size(), L), 0);
    std::copy(frame.begin(), frame.end(), padded.begin());
    const auto P = static_cast<uint32_t>(padded.size());
    if (hid_write_reports(device, padded.data(), P) != static_cast<int32_t>(P))
        return {link_outcome::write_failed, 0, platform::last_system_error()};

    // What came before a read stopped, the filler after an announced frame left out.
    // The system's error is read at once, before anything else can change it.
    int32_t error = 0;
    auto stop = [&](link_outcome outcome, int32_t got, std::size_t frame_end) {
        return transfer{outcome, static_cast<uint32_t>(std::min<std::size_t>(std::max(got, 0), frame_end)),
                        outcome == link_outcome::line_failed ? error : 0};
    };
    link_outcome ended = link_outcome::timed_out;
    const auto F = static_cast<uint32_t>(round_up(frame_header_size, L));
    const int32_t first = hid_read_reports(device, answer, F, &ended);
    error = platform::last_system_error();
    if (first != static_cast<int32_t>(F)) return stop(ended, first, F);
    if (!has_lead_in({answer, 3})) return stop(link_outcome::bad_lead_in, first, F);
    const auto following = decode_length_field({answer, frame_header_size});
    if (!following || !answer_length_acceptable(*following, L))
        return stop(link_outcome::bad_length, first, F);
    const uint32_t total = frame_header_size + *following;
    const auto rest = static_cast<uint32_t>(round_up(total, L) - F);
    if (rest > 0) {
        const int32_t more = hid_read_reports(device, answer + F, rest, &ended);
        error = platform::last_system_error();
        if (more != static_cast<int32_t>(rest)) return stop(ended, F + std::max(more, 0), total);
    }
    return {link_outcome::answered, total};
}

}  // namespace korvel

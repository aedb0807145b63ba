/*
 * Opens the reader as a HID device and carries frames over its fixed-size reports. An exchange
 * pads the command to whole reports, sends them as feature reports, then reads input reports in
 * two steps: enough for the answer's header, and then as many as its length field calls for. The
 * payload length, one less than the report length because of the leading report number, governs
 * all of this, and both report helpers work only in whole multiples of it. Frame contents beyond
 * the header are left to the caller of the exchange.
 */
#include "hid_transport.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "reader/link/frame.h"
#include "platform/environment.h"
#include "platform/hid_virtual.h"
#include "platform/system_error.h"
#include "virtual_usb.h"

namespace korvel {

namespace {

constexpr uint16_t reader_vendor_id = 0x0471;
constexpr uint16_t reader_product_id = 0x7003;

std::unique_ptr<platform::hid_port> open_reader_port()
{
    // A non-empty variable decides alone: if the virtual port cannot be opened, the system's
    // device is not tried instead.
    if (const std::string address = platform::environment_value(virtual_usb::socket_variable);
        !address.empty())
        return platform::open_virtual_hid_port(address, reader_vendor_id, reader_product_id);
    return platform::open_system_hid_port(reader_vendor_id, reader_product_id);
}

}  // namespace

hid_transport::hid_transport(std::unique_ptr<platform::hid_port> port, uint32_t payload_length,
                             std::string label)
    : port_(std::move(port)), payload_length_(payload_length), label_(std::move(label))
{
}

std::unique_ptr<hid_transport> hid_open(std::string label)
{
    return hid_transport_on(open_reader_port(), std::move(label));
}

// Takes over the port. One with an unusable report length is closed here, and the caller gets
// nullptr just as for a missing device.
std::unique_ptr<hid_transport> hid_transport_on(std::unique_ptr<platform::hid_port> port, std::string label)
{
    if (!port) return nullptr;
    const uint32_t report_length = port->input_report_length();
    // A report of 2 leaves one payload byte; anything shorter would make the payload length 0, by
    // which the report helpers divide.
    if (report_length < 2 || report_length > max_input_report_length) {
        port->close();
        return nullptr;
    }
    return std::make_unique<hid_transport>(std::move(port), report_length - 1, std::move(label));
}

// Returns the payload bytes sent. A failure gives -1 if it hits the first report, otherwise the
// count sent before it, so callers compare the result with n.
int32_t hid_write_reports(hid_transport& device, const uint8_t* bytes, uint32_t n)
{
    const uint32_t L = device.payload_length();
    if (n == 0) return 0;
    if (n % L != 0) return -1;
    std::vector<uint8_t> report(L + 1);
    for (uint32_t sent = 0; sent < n; sent += L) {
        // Report number 0, the HID convention for a device that does not number its reports.
        report[0] = 0;
        std::copy(bytes + sent, bytes + sent + L, report.begin() + 1);
        // Input is flushed before each send, not after it, where the start of the new answer could
        // be lost.
        device.port().flush_input();
        if (!device.port().set_feature(report.data(), L + 1))
            return sent > 0 ? static_cast<int32_t>(sent) : -1;
    }
    return static_cast<int32_t>(n);
}

// Returns the payload bytes stored, or -1 when there are none to show for the call. `ended` may be
// null and is set only when a read stops early, not when n is refused.
int32_t hid_read_reports(hid_transport& device, uint8_t* buffer, uint32_t n, link_outcome* ended)
{
    using clock = std::chrono::steady_clock;
    const uint32_t L = device.payload_length();
    if (n == 0) return 0;
    if (n % L != 0) return -1;
    std::vector<uint8_t> report(L + 1);
    const auto limit = std::chrono::milliseconds(device.first_report_wait_ms);
    for (uint32_t got = 0; got < n; got += L) {
        // The clock starts anew for each report, so a call for several reports can last longer
        // than one wait limit.
        const auto start = clock::now();
        for (;;) {
            const auto elapsed = clock::now() - start;
            // Clamped at zero, since a negative remainder would turn into a huge unsigned timeout.
            const auto left = elapsed < limit
                                  ? std::chrono::duration_cast<std::chrono::milliseconds>(limit - elapsed)
                                  : std::chrono::milliseconds(0);
            const int32_t r =
                device.port().read_input(report.data(), L + 1, static_cast<uint32_t>(left.count()));
            // Only a full report counts. A shorter one is not copied, and is treated like a read
            // that brought nothing.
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

transfer hid_transport::exchange(std::span<const uint8_t> frame, uint8_t* answer)
{
    const uint32_t L = payload_length_;
    // A zero L must be caught before round_up divides by it. The second test makes sure that the
    // reports holding the header fit the answer buffer.
    if (L == 0 || round_up(frame_header_size, L) > answer_capacity) return {link_outcome::frame_refused, 0};
    std::vector<uint8_t> padded(round_up(frame.size(), L), 0);
    std::copy(frame.begin(), frame.end(), padded.begin());
    const auto P = static_cast<uint32_t>(padded.size());
    if (hid_write_reports(*this, padded.data(), P) != static_cast<int32_t>(P))
        return {link_outcome::write_failed, 0, platform::last_system_error()};

    // What came before a read stopped, the filler after an announced frame left out.
    // The system's error is read at once, before anything else can change it.
    int32_t error = 0;
    // `error` is captured by reference, so it has to be set before stop is called. The inner max
    // turns a -1 from the reader into zero bytes received.
    auto stop = [&](link_outcome outcome, int32_t got, std::size_t frame_end) {
        return transfer{outcome, static_cast<uint32_t>(std::min<std::size_t>(std::max(got, 0), frame_end)),
                        outcome == link_outcome::line_failed ? error : 0};
    };
    link_outcome ended = link_outcome::timed_out;
    // The fewest whole reports that hold the seven header characters: 64 bytes with L = 64, but 8
    // with L = 4.
    const auto F = static_cast<uint32_t>(round_up(frame_header_size, L));
    const int32_t first = hid_read_reports(*this, answer, F, &ended);
    error = platform::last_system_error();
    if (first != static_cast<int32_t>(F)) return stop(ended, first, F);
    const answer_extent extent = answer_extent_of({answer, F}, L);
    if (extent.header != answer_header::complete) return stop(header_outcome(extent.header), first, F);
    const uint32_t total = extent.total;
    // With L = 64 and a total of 131, 192 - 64 leaves 128 bytes to read. It cannot go below zero,
    // as total is larger than the header, and the padded size fits the buffer because
    // answer_extent_of checked it with the same L.
    const auto rest = static_cast<uint32_t>(round_up(total, L) - F);
    if (rest > 0) {
        const int32_t more = hid_read_reports(*this, answer + F, rest, &ended);
        error = platform::last_system_error();
        if (more != static_cast<int32_t>(rest)) return stop(ended, F + std::max(more, 0), total);
    }
    // Reports the frame's own length; the filler of the last report stays in the buffer beyond it.
    return {link_outcome::answered, total};
}

// Nothing is padded here: a length that is not a whole number of payloads fails before any report
// is sent, while an empty span succeeds.
bool hid_transport::write_raw(std::span<const uint8_t> bytes)
{
    const auto n = static_cast<uint32_t>(bytes.size());
    return hid_write_reports(*this, bytes.data(), n) == static_cast<int32_t>(n);
}

// The wait passed in is not used, so first_report_wait_ms stays as it is. The result must still be
// non-null, or exchange_waiting would give up without sending.
std::unique_ptr<longer_wait> hid_transport::wait_longer(uint32_t)
{
    return std::make_unique<longer_wait>();
}

bool hid_transport::close()
{
    return port_->close();
}

}  // namespace korvel

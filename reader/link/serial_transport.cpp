#include "reader/link/serial_transport.h"

#include "reader/link/frame.h"
#include "reader/link/platform/system_error.h"
#include "reader/link/port_registry.h"

namespace korvel {

namespace {

platform::serial_timeouts uniform_timeouts(uint32_t ms)
{
    platform::serial_timeouts t;
    t.read_interval = ms;
    t.read_total_constant = ms;
    t.write_total_constant = ms;
    return t;
}

// The one write loop of the serial link. A frame goes out after a purge, so that nothing a
// previous exchange left on the line (a late answer, a cut frame) is taken for its answer; the
// queues are purged once only, as purging between the pieces of a partial write would throw away
// the bytes already queued. A write that accepts nothing within the write time-out ends it; a
// failed one leaves the system's error in system_error.
bool write_all(platform::serial_port& port, std::span<const uint8_t> bytes, bool purge_first,
               int32_t& system_error)
{
    if (purge_first) port.purge();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int32_t w = port.write(bytes.data() + sent, static_cast<uint32_t>(bytes.size() - sent));
        if (w < 0) system_error = platform::last_system_error();
        if (w <= 0) return false;
        sent += static_cast<std::size_t>(w);
    }
    return true;
}

// Gathers answer characters until `need` of them are there, taking whatever the port has at each
// read (never beyond the answer buffer). A read that brings nothing within the port's time-outs
// means the reader has stopped sending: that ends the exchange, no further empty read is tried.
link_outcome gather(platform::serial_port& port, uint8_t* answer, uint32_t& have, uint32_t need,
                    int32_t& system_error)
{
    while (have < need) {
        const int32_t r = port.read_some(answer + have, static_cast<uint32_t>(answer_capacity) - have);
        if (r == 0) return link_outcome::timed_out;
        if (r < 0) {
            system_error = platform::last_system_error();
            return link_outcome::line_failed;
        }
        have += static_cast<uint32_t>(r);
    }
    return link_outcome::answered;
}

}  // namespace

std::unique_ptr<platform::serial_port> serial_open(const std::string& name, uint32_t baud,
                                                   platform::open_failure& why)
{
    auto port = platform::open_serial_port(name, why);
    if (!port) return nullptr;
    if (!port->set_queue_sizes(serial_queue_size, serial_queue_size) ||
        !port->set_timeouts(uniform_timeouts(default_serial_timeout_ms)) || !port->configure_line(baud)) {
        const int32_t error = platform::last_system_error();
        why = {name,
               "the port refused its settings (" + std::to_string(baud) + " baud, 8 data bits, no parity)",
               error};
        port->close();
        return nullptr;
    }
    return port;
}

transfer serial_transceive(platform::serial_port& port, std::span<const uint8_t> frame, uint8_t* answer)
{
    int32_t error = 0;
    if (!write_all(port, frame, true, error)) return {link_outcome::write_failed, 0, error};
    uint32_t have = 0;
    auto stop = [&](link_outcome outcome) { return transfer{outcome, have, error}; };
    if (const auto o = gather(port, answer, have, 3, error); o != link_outcome::answered) return stop(o);
    if (!has_lead_in({answer, 3})) return stop(link_outcome::bad_lead_in);
    if (const auto o = gather(port, answer, have, frame_header_size, error); o != link_outcome::answered)
        return stop(o);
    const auto following = decode_length_field({answer, frame_header_size});
    if (!following || !answer_length_acceptable(*following)) return stop(link_outcome::bad_length);
    const uint32_t total = frame_header_size + *following;
    if (const auto o = gather(port, answer, have, total, error); o != link_outcome::answered) return stop(o);
    // Characters after the answer are thrown away; whatever arrives later is purged before the
    // next command is written.
    if (have > total) port.purge();
    return {link_outcome::answered, total};
}

bool serial_write_raw(platform::serial_port& port, std::span<const uint8_t> bytes)
{
    int32_t ignored = 0;
    return write_all(port, bytes, false, ignored);
}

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
    if (serial_timeout(handle_, saved_) != 0) return;
    uint32_t wanted = ms;
    changed_ = serial_timeout(handle_, wanted) == 0;
}

scoped_serial_timeout::~scoped_serial_timeout()
{
    if (changed_) serial_timeout(handle_, saved_);
}

}  // namespace korvel

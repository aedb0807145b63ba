#include "serial_transport.h"

#include "platform/system_error.h"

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

// The port's time-outs set back to what they were when the wait ends.
class serial_wait final : public longer_wait {
public:
    serial_wait(serial_transport& line, uint32_t saved) : line_(line), saved_(saved) {}
    ~serial_wait() override { line_.timeout(saved_); }

private:
    serial_transport& line_;
    uint32_t saved_;
};

}  // namespace

serial_transport::serial_transport(std::unique_ptr<platform::serial_port> port, std::string name)
    : port_(std::move(port)), name_(std::move(name))
{
}

std::unique_ptr<serial_transport> serial_open(const std::string& name, uint32_t baud,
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
    return std::make_unique<serial_transport>(std::move(port), name);
}

transfer serial_transport::exchange(std::span<const uint8_t> frame, uint8_t* answer)
{
    int32_t error = 0;
    if (!write_all(*port_, frame, true, error)) return {link_outcome::write_failed, 0, error};
    uint32_t have = 0;
    auto stop = [&](link_outcome outcome) { return transfer{outcome, have, error}; };
    // The lead-in is judged as soon as it is there, the length field once the header is.
    uint32_t need = sizeof frame_lead_in;
    answer_extent extent;
    while (extent.header == answer_header::incomplete) {
        if (const auto o = gather(*port_, answer, have, need, error); o != link_outcome::answered)
            return stop(o);
        extent = answer_extent_of({answer, have});
        need = frame_header_size;
    }
    if (extent.header != answer_header::complete) return stop(header_outcome(extent.header));
    if (const auto o = gather(*port_, answer, have, extent.total, error); o != link_outcome::answered)
        return stop(o);
    // Characters after the answer are thrown away; whatever arrives later is purged before the
    // next command is written.
    if (have > extent.total) port_->purge();
    return {link_outcome::answered, extent.total};
}

bool serial_transport::write_raw(std::span<const uint8_t> bytes)
{
    int32_t ignored = 0;
    return write_all(*port_, bytes, false, ignored);
}

bool serial_transport::timeout(uint32_t& value)
{
    if (value != 0) return port_->set_timeouts(uniform_timeouts(value));
    platform::serial_timeouts current;
    if (!port_->get_timeouts(current)) return false;
    value = current.read_interval;
    return true;
}

std::unique_ptr<longer_wait> serial_transport::wait_longer(uint32_t ms)
{
    uint32_t saved = 0;
    if (!timeout(saved)) return nullptr;
    uint32_t wanted = ms;
    if (!timeout(wanted)) return nullptr;
    return std::make_unique<serial_wait>(*this, saved);
}

bool serial_transport::close()
{
    return port_->close();
}

}  // namespace korvel

// The exchange: builds the command frame, finds the handle's transport, hands the frame to it and
// judges the answer frame it brings back. The transports carry bytes; only this file knows frames
// and results.
#include <array>
#include <cstring>

#include "reader/link/frame.h"
#include "reader/link/hid_transport.h"
#include "reader/link/link.h"
#include "reader/link/port_registry.h"
#include "reader/link/serial_transport.h"
#include "reader/link/trace.h"

namespace korvel {

namespace {

// Why a handle's frames cannot go anywhere, or answered when they can.
link_outcome refusal(const port_route& to)
{
    if (!to.entry) return link_outcome::unknown_handle;
    if (!to.serial && !to.usb) return link_outcome::closed_usb;
    return link_outcome::answered;
}

// The frame comes from build_command_frame, so it is one the transports may send.
transfer transceive(const port_route& to, std::span<const uint8_t> frame, uint8_t* answer)
{
    if (const link_outcome refused = refusal(to); refused != link_outcome::answered) return {refused, 0};
    return to.serial ? serial_transceive(*to.serial, frame, answer) : hid_transceive(*to.usb, frame, answer);
}

int32_t link_failure(link_outcome outcome)
{
    return outcome == link_outcome::closed_usb ? result::usb_unavailable : result::failed;
}

}  // namespace

int32_t reader_exchange(int32_t handle, uint8_t code, const uint8_t* data, uint32_t n, uint8_t* answer,
                        uint32_t* answer_length, const trace_secrets& secrets)
{
    const auto frame = build_command_frame(code, {data, data ? n : 0});
    if (!frame) {
        trace::command_refused(handle, code, n);
        return result::failed;
    }
    const port_route to = route_of(handle);
    if (refusal(to) == link_outcome::answered) trace::frame_sent(handle, *frame, secrets.command);
    std::array<uint8_t, answer_capacity> buffer;
    const transfer t = transceive(to, *frame, buffer.data());
    const std::span<const uint8_t> received(buffer.data(), t.received);
    if (t.outcome != link_outcome::answered) {
        trace::exchange_ended(handle, received, secrets.answer, t.outcome, nullptr);
        return link_failure(t.outcome);
    }
    std::array<uint8_t, max_answer_data> decoded_data;
    const decoded_answer decoded = decode_answer(received, decoded_data.data());
    trace::exchange_ended(handle, received, secrets.answer, t.outcome, &decoded);
    if (decoded.fault != answer_fault::none) return result::failed;
    if (decoded.status != 0) return -static_cast<int32_t>(decoded.status);
    std::memcpy(answer, decoded_data.data(), decoded.count);
    *answer_length = decoded.count;
    return result::ok;
}

reply exchange(int32_t handle, uint8_t code, std::span<const uint8_t> data, const trace_secrets& secrets)
{
    reply r;
    r.data.resize(max_answer_data);
    uint32_t length = 0;
    r.result = reader_exchange(handle, code, data.data(), static_cast<uint32_t>(data.size()), r.data.data(),
                               &length, secrets);
    r.data.resize(r.ok() ? length : 0);
    return r;
}

reply exchange_waiting(int32_t handle, uint32_t wait_ms, int attempts, uint8_t code,
                       std::span<const uint8_t> data, const trace_secrets& secrets)
{
    auto exchanges = [&] {
        reply r;
        for (int i = 0; i < attempts && !r.ok(); ++i) r = exchange(handle, code, data, secrets);
        return r;
    };
    if (!route_of(handle).serial) return exchanges();
    const scoped_serial_timeout longer(handle, wait_ms);
    if (!longer.ok()) return reply{};
    return exchanges();
}

int32_t port_write_raw(int32_t handle, const uint8_t* bytes, uint32_t n)
{
    const port_route to = route_of(handle);
    if (refusal(to) != link_outcome::answered) return result::failed;
    trace::raw_sent(handle, {bytes, n});
    if (to.serial) return serial_write_raw(*to.serial, {bytes, n}) ? result::ok : result::failed;
    return hid_write_reports(*to.usb, bytes, n) == static_cast<int32_t>(n) ? result::ok : result::failed;
}

}  // namespace korvel

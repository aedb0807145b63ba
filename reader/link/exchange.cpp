// The exchange: builds the command frame, finds the handle's transport, hands the frame to it and
// judges the answer frame it brings back. The transports carry bytes; only this file knows frames
// and results.
#include <array>
#include <cstring>

#include "reader/link/frame.h"
#include "reader/link/link.h"
#include "port_registry.h"
#include "trace.h"
#include "reader/link/transport.h"

namespace korvel {

namespace {

// Why a handle's frames cannot go anywhere, or answered when they can.
link_outcome refusal(const port_route& to)
{
    // The entry is tested before the transport, so a handle nobody opened and a closed USB one get
    // different outcomes. In this file `entry` is dereferenced only after this function has given
    // `answered`.
    if (!to.entry) return link_outcome::unknown_handle;
    if (!to.via) return link_outcome::closed_usb;
    return link_outcome::answered;
}

// The frame comes from build_command_frame, so it is one the transports may send.
transfer transceive(const port_route& to, std::span<const uint8_t> frame, uint8_t* answer)
{
    // A refused route reports zero bytes received and leaves the answer buffer unwritten.
    if (const link_outcome refused = refusal(to); refused != link_outcome::answered) return {refused, 0};
    return to.via->exchange(frame, answer);
}

int32_t link_failure(link_outcome outcome)
{
    // Only a closed USB handle has a result of its own; the other link outcomes share `failed`,
    // and the finer reason is in the report kept with the handle.
    return outcome == link_outcome::closed_usb ? result::usb_unavailable : result::failed;
}

// The reason a transport's outcome gives the caller.
exchange_report link_report(const transfer& t)
{
    // The -1 sits where answer_report puts the status byte, because no answer was decoded here.
    // The command stays 0 until record fills it in.
    exchange_report r{reason::not_open, 0, -1, t.system_error, t.received};
    switch (t.outcome) {
        case link_outcome::answered:
        case link_outcome::unknown_handle:
        case link_outcome::closed_usb:
            break;
        case link_outcome::frame_refused:
            r.kind = reason::command_too_long;
            break;
        case link_outcome::write_failed:
            r.kind = reason::write_failed;
            break;
        case link_outcome::timed_out:
            r.kind = reason::no_answer;
            break;
        case link_outcome::line_failed:
            r.kind = reason::device_gone;
            break;
        case link_outcome::bad_lead_in:
            r.kind = reason::malformed_answer;
            r.detail = "no lead-in";
            break;
        case link_outcome::bad_length:
            r.kind = reason::malformed_answer;
            r.detail = "a bad length field";
            break;
    }
    return r;
}

// The reason a whole answer frame gives the caller.
exchange_report answer_report(const decoded_answer& decoded, uint32_t received)
{
    exchange_report r{reason::ok, 0, decoded.status, 0, received};
    switch (decoded.fault) {
        case answer_fault::none:
            if (decoded.status != 0) r.kind = reason::reader_status;
            break;
        case answer_fault::bad_length:
            // The whole report is replaced, not just its kind, so the status read from a damaged
            // frame is not passed on as one the reader gave.
            r = {reason::malformed_answer, 0, -1, 0, received, "an odd or short frame"};
            break;
        case answer_fault::bad_hex:
            r = {reason::malformed_answer, 0, -1, 0, received, "a character that is not hex"};
            break;
        case answer_fault::bad_check:
            r = {reason::bad_check_byte, 0, -1, 0, received};
            break;
    }
    return r;
}

// Leaves the outcome with the handle, when it is open (a closed one reports not_open by itself).
void record(const port_route& to, uint8_t code, exchange_report report)
{
    if (refusal(to) != link_outcome::answered) return;
    report.command = code;
    to.entry->last = report;
}

}  // namespace

int32_t reader_exchange(int32_t handle, uint8_t code, const uint8_t* data, uint32_t n, uint8_t* answer,
                        uint32_t* answer_length, const trace_secrets& secrets)
{
    // The route is looked up once, so the sending and the record work from the same lookup.
    const port_route to = route_of(handle);
    // A null data pointer counts as no data, whatever n says.
    const auto frame = build_command_frame(code, {data, data ? n : 0});
    if (!frame) {
        trace::command_refused(handle, code, n);
        record(to, code, {reason::command_too_long, 0, -1});
        return result::failed;
    }
    // Traced before the transport runs, so the command stands ahead of its answer in the trace,
    // and only when the handle has somewhere to send it.
    if (refusal(to) == link_outcome::answered) trace::frame_sent(handle, *frame, secrets.command);
    // Left uninitialised: only the first t.received bytes are looked at afterwards, so a transport
    // has to report exactly what it stored.
    std::array<uint8_t, answer_capacity> buffer;
    const transfer t = transceive(to, *frame, buffer.data());
    const std::span<const uint8_t> received(buffer.data(), t.received);
    if (t.outcome != link_outcome::answered) {
        // What arrived is traced even when the link failed; the null pointer says that no frame
        // was decoded.
        trace::exchange_ended(handle, received, secrets.answer, t.outcome, nullptr);
        record(to, code, link_report(t));
        return link_failure(t.outcome);
    }
    // decode_answer stores data before it knows whether the frame is good, so it writes here and
    // the caller's buffer is filled only after both tests below.
    std::array<uint8_t, max_answer_data> decoded_data;
    const decoded_answer decoded = decode_answer(received, decoded_data.data());
    trace::exchange_ended(handle, received, secrets.answer, t.outcome, &decoded);
    record(to, code, answer_report(decoded, t.received));
    if (decoded.fault != answer_fault::none) return result::failed;
    // A status of 5 comes back as -5. The handle's report keeps the status itself.
    if (decoded.status != 0) return -static_cast<int32_t>(decoded.status);
    std::memcpy(answer, decoded_data.data(), decoded.count);
    *answer_length = decoded.count;
    return result::ok;
}

reply exchange(int32_t handle, uint8_t code, std::span<const uint8_t> data, const trace_secrets& secrets)
{
    reply r;
    // reader_exchange is not told the buffer's size, so the vector first gets room for the largest
    // answer, (4096 - 11) / 2 = 2042 bytes. It is then cut to the real length, or to nothing on
    // failure.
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
    // Stops at the first success; a non-zero reader status is tried again just like a link
    // failure. With attempts at 0 or below nothing is sent and the default reply is returned.
    auto exchanges = [&] {
        reply r;
        for (int i = 0; i < attempts && !r.ok(); ++i) r = exchange(handle, code, data, secrets);
        return r;
    };
    transport* to = route_of(handle).via;
    // Without a transport there is no wait to lengthen; the exchanges still run, so the caller
    // gets the usual result for such a handle.
    if (!to) return exchanges();
    // Held in a local so that it outlives the exchanges below. A null one ends the call with the
    // default reply and nothing sent.
    const auto longer = to->wait_longer(wait_ms);
    if (!longer) return reply{};
    return exchanges();
}

int32_t port_write_raw(int32_t handle, const uint8_t* bytes, uint32_t n)
{
    const port_route to = route_of(handle);
    // Raw bytes skip the frame building, no answer is read, and the handle's last report stays as
    // it was.
    if (refusal(to) != link_outcome::answered) return result::failed;
    trace::raw_sent(handle, {bytes, n});
    return to.via->write_raw({bytes, n}) ? result::ok : result::failed;
}

}  // namespace korvel

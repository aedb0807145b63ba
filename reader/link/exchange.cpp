#include "reader/link/exchange.h"

#include <algorithm>
#include <array>

#include "reader/link/frame.h"
#include "reader/link/transport.h"

namespace korvel {

namespace {

// Gathers answer characters until `need` of them are there, taking whatever the port has at each
// read (never beyond the answer buffer). A read that brings nothing within the port's time-outs
// means the reader has stopped sending: that ends the exchange, no further empty read is tried.
bool serial_gather(platform::serial_port& port, uint8_t* answer, uint32_t& have, uint32_t need)
{
    while (have < need) {
        const int32_t r = port.read_some(answer + have, static_cast<uint32_t>(answer_capacity) - have);
        if (r <= 0) return false;
        have += static_cast<uint32_t>(r);
    }
    return true;
}

// Writes the whole frame. The queues are purged once before the frame: purging between the
// pieces of a partial write would throw away the bytes already queued. A write that accepts
// nothing within the write time-out ends the exchange.
bool serial_write_all(platform::serial_port& port, const uint8_t* frame, uint32_t n)
{
    port.purge();
    uint32_t sent = 0;
    while (sent < n) {
        const int32_t w = port.write(frame + sent, n - sent);
        if (w <= 0) return false;
        sent += static_cast<uint32_t>(w);
    }
    return true;
}

}  // namespace

int32_t serial_transceive(platform::serial_port& port, const uint8_t* frame, uint32_t frame_length,
                          uint8_t* answer, uint32_t* answer_length)
{
    if (!serial_write_all(port, frame, frame_length)) return -1;
    uint32_t have = 0;
    if (!serial_gather(port, answer, have, 3) || !has_lead_in({answer, 3})) return -1;
    if (!serial_gather(port, answer, have, frame_header_size)) return -1;
    const auto following = decode_length_field({answer, frame_header_size});
    if (!following || !answer_length_acceptable(*following)) return -1;
    const uint32_t total = frame_header_size + *following;
    if (!serial_gather(port, answer, have, total)) return -1;
    if (!answer_check_ok({answer, total})) return -1;
    // Characters after the answer are thrown away; whatever arrives later is purged before the
    // next command is written.
    if (have > total) port.purge();
    *answer_length = total;
    return 0;
}

int32_t hid_transceive(hid_device& device, const uint8_t* frame, uint32_t frame_length, uint8_t* answer,
                       uint32_t* answer_length)
{
    const uint32_t L = device.payload_length;
    std::vector<uint8_t> padded(round_up(frame_length, L), 0);
    std::copy(frame, frame + frame_length, padded.begin());
    const auto P = static_cast<uint32_t>(padded.size());
    if (hid_write_reports(device, padded.data(), P) != static_cast<int32_t>(P)) return -1;

    const auto F = static_cast<uint32_t>(round_up(frame_header_size, L));
    if (F > answer_capacity) return -1;
    if (hid_read_reports(device, answer, F) != static_cast<int32_t>(F)) return -1;
    if (!has_lead_in({answer, 3})) return -1;
    const auto following = decode_length_field({answer, frame_header_size});
    if (!following || !answer_length_acceptable(*following, L)) return -1;
    const uint32_t total = frame_header_size + *following;
    const auto rest = static_cast<uint32_t>(round_up(total, L) - F);
    if (rest > 0 && hid_read_reports(device, answer + F, rest) != static_cast<int32_t>(rest)) return -1;
    if (!answer_check_ok({answer, total})) return -1;
    *answer_length = total;
    return 0;
}

int32_t port_transceive(int32_t handle, const uint8_t* frame, uint32_t frame_length, uint8_t* answer,
                        uint32_t* answer_length)
{
    port_entry* entry = find_port(handle);
    if (!entry) return -1;
    if (!command_frame_acceptable({frame, frame_length})) return -1;
    if (entry->kind == PORT_KIND_USB) {
        hid_device* device = usb_slot_device(handle);
        if (!device) return -39;
        return hid_transceive(*device, frame, frame_length, answer, answer_length);
    }
    return serial_transceive(*entry->serial, frame, frame_length, answer, answer_length);
}

int32_t reader_exchange(int32_t handle, uint8_t code, const uint8_t* data, uint32_t n, uint8_t* answer,
                        uint32_t* answer_length)
{
    const auto frame = build_command_frame(code, {data, data ? n : 0});
    if (!frame) return -1;
    std::array<uint8_t, answer_capacity> buffer;
    uint32_t length = 0;
    const int32_t result =
        port_transceive(handle, frame->data(), static_cast<uint32_t>(frame->size()), buffer.data(), &length);
    if (result < 0) return result;
    const auto decoded = decode_answer({buffer.data(), length});
    if (!decoded) return -1;
    if (decoded->status != 0) return -static_cast<int32_t>(decoded->status);
    std::copy(decoded->data.begin(), decoded->data.end(), answer);
    *answer_length = static_cast<uint32_t>(decoded->data.size());
    return 0;
}

}  // namespace korvel

/*
 * Carries HID calls as messages over one socket, each a five-byte head (type, then payload length,
 * low byte first) followed by the payload. Opening connects, swaps a hello and checks the ids in
 * the answer before a port is built around the socket. Feature reports and reads then send a
 * request and block for its answer, while a flush only sends. Answers carry no request number, so
 * calls on a port must not overlap.
 */
#include "hid_virtual.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "virtual_socket.h"
#include "virtual_usb.h"

namespace korvel::platform {

namespace {

bool send_message(virtual_socket& s, uint8_t type, const uint8_t* payload, uint32_t length)
{
    uint8_t head[5] = {type, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    // A zero length sends the head alone, so payload may be null, as in flush_input.
    return s.send_all(head, sizeof head) && (length == 0 || s.send_all(payload, length));
}

bool receive_message(virtual_socket& s, uint8_t& type, std::vector<uint8_t>& payload)
{
    uint8_t head[5];
    if (!s.receive_all(head, sizeof head)) return false;
    // The top byte is widened first because shifting a value of 0x80 or more by 24 would overflow
    // int.
    const uint32_t length = head[1] | head[2] << 8 | head[3] << 16 | static_cast<uint32_t>(head[4]) << 24;
    // Checked before the resize, so the peer cannot force a huge allocation. The payload stays
    // unread, leaving the stream off a message boundary.
    if (length > virtual_usb::max_payload) return false;
    type = head[0];
    payload.resize(length);
    return length == 0 || s.receive_all(payload.data(), length);
}

class virtual_hid_port final : public hid_port {
public:
    virtual_hid_port(virtual_socket socket, uint32_t report_length)
        : socket_(std::move(socket)), report_length_(report_length)
    {
    }

    uint32_t input_report_length() override { return report_length_; }

    bool set_feature(const uint8_t* report, uint32_t length) override
    {
        uint8_t type = 0;
        std::vector<uint8_t> answer;
        // A refusal, an unexpected answer and a broken connection all come back as false.
        return send_message(socket_, virtual_usb::feature, report, length) &&
               receive_message(socket_, type, answer) && type == virtual_usb::accepted &&
               answer.size() == 1 && answer[0] == 1;
    }

    bool flush_input() override { return send_message(socket_, virtual_usb::flush, nullptr, 0); }

    int32_t read_input(uint8_t* report, uint32_t length, uint32_t timeout_ms) override
    {
        // The peer does the timing: receive_message takes no limit of its own.
        const uint8_t t[4] = {static_cast<uint8_t>(timeout_ms), static_cast<uint8_t>(timeout_ms >> 8),
                              static_cast<uint8_t>(timeout_ms >> 16), static_cast<uint8_t>(timeout_ms >> 24)};
        uint8_t type = 0;
        std::vector<uint8_t> answer;
        if (!send_message(socket_, virtual_usb::read_request, t, sizeof t) ||
            !receive_message(socket_, type, answer))
            return -1;
        if (type == virtual_usb::timed_out) return 0;
        if (type != virtual_usb::input_report) return -1;
        // Like a read of a HID device, deliver at most the caller's report length.
        const auto n = static_cast<uint32_t>(std::min<std::size_t>(answer.size(), length));
        // The whole message has left the socket, so with length 16 a 64-byte report loses its last
        // 48 bytes.
        std::memcpy(report, answer.data(), n);
        return static_cast<int32_t>(n);
    }

    bool close() override { return socket_.close(); }

private:
    virtual_socket socket_;
    uint32_t report_length_;
};

}  // namespace

std::unique_ptr<hid_port> open_virtual_hid_port(const std::string& address, uint16_t vendor_id,
                                                uint16_t product_id)
{
    virtual_socket socket = virtual_socket::connect(address);
    if (!socket.valid()) return nullptr;
    uint8_t type = 0;
    std::vector<uint8_t> info;
    // The answer holds vendor id, product id and report length, two bytes each, low byte first:
    // 0x40 0x00 at the end means 64.
    if (!send_message(socket, virtual_usb::hello, nullptr, 0) || !receive_message(socket, type, info) ||
        type != virtual_usb::hello || info.size() != 6 || (info[0] | info[1] << 8) != vendor_id ||
        (info[2] | info[3] << 8) != product_id)
        return nullptr;
    return std::make_unique<virtual_hid_port>(std::move(socket),
                                              static_cast<uint32_t>(info[4] | info[5] << 8));
}

}  // namespace korvel::platform

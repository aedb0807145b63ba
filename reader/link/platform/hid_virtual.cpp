#include "reader/link/platform/posix_descriptor.h"
#include "reader/link/platform/hid_virtual.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "reader/link/platform/virtual_usb_protocol.h"

namespace korvel::platform {

namespace {

bool send_all(int fd, const uint8_t* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool receive_all(int fd, uint8_t* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, data, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        data += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool send_message(int fd, uint8_t type, const uint8_t* payload, uint32_t length)
{
    uint8_t head[5] = {type, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    return send_all(fd, head, sizeof head) && (length == 0 || send_all(fd, payload, length));
}

bool receive_message(int fd, uint8_t& type, std::vector<uint8_t>& payload)
{
    uint8_t head[5];
    if (!receive_all(fd, head, sizeof head)) return false;
    const uint32_t length = head[1] | head[2] << 8 | head[3] << 16 | static_cast<uint32_t>(head[4]) << 24;
    if (length > virtual_usb::max_payload) return false;
    type = head[0];
    payload.resize(length);
    return length == 0 || receive_all(fd, payload.data(), length);
}

class virtual_hid_port final : public hid_port {
public:
    virtual_hid_port(int fd, uint32_t report_length) : fd_(fd), report_length_(report_length) {}

    uint32_t input_report_length() override { return report_length_; }

    bool set_feature(const uint8_t* report, uint32_t length) override
    {
        uint8_t type = 0;
        std::vector<uint8_t> answer;
        return send_message(fd_.get(), virtual_usb::feature, report, length) && receive_message(fd_.get(), type, answer) &&
               type == virtual_usb::accepted && answer.size() == 1 && answer[0] == 1;
    }

    bool flush_input() override { return send_message(fd_.get(), virtual_usb::flush, nullptr, 0); }

    int32_t read_input(uint8_t* report, uint32_t length, uint32_t timeout_ms) override
    {
        const uint8_t t[4] = {static_cast<uint8_t>(timeout_ms), static_cast<uint8_t>(timeout_ms >> 8),
                              static_cast<uint8_t>(timeout_ms >> 16), static_cast<uint8_t>(timeout_ms >> 24)};
        uint8_t type = 0;
        std::vector<uint8_t> answer;
        if (!send_message(fd_.get(), virtual_usb::read_request, t, sizeof t) || !receive_message(fd_.get(), type, answer))
            return -1;
        if (type != virtual_usb::input_report) return -1;
        // Like a read of a HID device, deliver at most the caller's report length.
        const auto n = static_cast<uint32_t>(std::min<std::size_t>(answer.size(), length));
        std::memcpy(report, answer.data(), n);
        return static_cast<int32_t>(n);
    }

    bool close() override { return fd_.close(); }

private:
    posix_descriptor fd_;
    uint32_t report_length_;
};

int connect_socket(const std::string& path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<hid_port> open_virtual_hid_port(const std::string& socket_path, uint16_t vendor_id,
                                                uint16_t product_id)
{
    const int fd = connect_socket(socket_path);
    if (fd < 0) return nullptr;
    uint8_t type = 0;
    std::vector<uint8_t> info;
    if (!send_message(fd, virtual_usb::hello, nullptr, 0) || !receive_message(fd, type, info) ||
        type != virtual_usb::hello || info.size() != 6 || (info[0] | info[1] << 8) != vendor_id ||
        (info[2] | info[3] << 8) != product_id) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<virtual_hid_port>(fd, static_cast<uint32_t>(info[4] | info[5] << 8));
}

}  // namespace korvel::platform

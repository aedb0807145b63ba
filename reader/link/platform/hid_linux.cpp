// HID devices on Linux through hidraw: sysfs for the ids, the report descriptor for the input
// report length, HIDIOCSFEATURE for feature reports and read for input reports.
#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hid_descriptor.h"
#include "hid_port.h"
#include "hidraw.h"
#include "posix_descriptor.h"

namespace korvel::platform {

namespace {

// One open hidraw node. It gives callers one report form, id byte first, whatever the device
// sends, using the layout found when the node was opened. The descriptor must be non-blocking,
// because flush_input reads until nothing is left.
class hidraw_port final : public hid_port {
public:
    hidraw_port(int fd, input_report_layout layout) : fd_(fd), layout_(layout) {}

    uint32_t input_report_length() override { return layout_.report_length; }

    bool set_feature(const uint8_t* report, uint32_t length) override
    {
        // The ioctl takes a writable buffer, so it gets a copy and the caller's const report stays
        // untouched.
        std::vector<uint8_t> buffer(report, report + length);
        return ::ioctl(fd_.get(), HIDIOCSFEATURE(length), buffer.data()) >= 0;
    }

    bool flush_input() override
    {
        // At least 64 bytes, so that the reads have room even when the layout gives a length of 0.
        std::vector<uint8_t> scratch(std::max<uint32_t>(layout_.report_length, 64));
        while (::read(fd_.get(), scratch.data(), scratch.size()) > 0) {}
        // Running out of queued reports is the expected end; another error means that the flush
        // failed.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }

    // hidraw leaves out the report id of a device without numbered reports; callers always get it
    // first, as on Windows.
    int32_t read_input(uint8_t* report, uint32_t length, uint32_t timeout_ms) override
    {
        if (length == 0) return -1;
        // The limit keeps a very large time-out from turning negative in the cast to int, which
        // poll would take as waiting forever.
        switch (wait_ready(fd_.get(), POLLIN, static_cast<int>(std::min<uint32_t>(timeout_ms, INT32_MAX)))) {
            case readiness::ready:
                break;
            case readiness::timed_out:
                return 0;
            case readiness::gone:
                return -1;
        }
        const bool numbered = layout_.numbered;
        // Without numbered reports the data go in at report + 1, leaving the first byte free for
        // the id; a 64-byte report then needs a length of 65 and returns 65.
        const ssize_t n =
            numbered ? ::read(fd_.get(), report, length) : ::read(fd_.get(), report + 1, length - 1);
        // Nothing was read but the device has not failed, so this counts as a time-out and the
        // caller may try again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        if (n <= 0) return -1;
        if (!numbered) report[0] = 0;
        return static_cast<int32_t>(numbered ? n : n + 1);
    }

    bool close() override { return fd_.close(); }

private:
    posix_descriptor fd_;
    input_report_layout layout_;
};

// Lists the node names in the order of their numbers, empty when the directory cannot be opened.
// Sorting by the parsed number puts hidraw2 before hidraw10, which sorting by name would not.
std::vector<std::string> hidraw_nodes()
{
    std::vector<std::pair<long, std::string>> found;
    if (DIR* dir = ::opendir("/sys/class/hidraw")) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.rfind("hidraw", 0) == 0 && name.size() > 6)
                found.emplace_back(std::strtol(name.c_str() + 6, nullptr, 10), name);
        }
        ::closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& f : found) names.push_back(f.second);
    return names;
}

// Takes the ids from sysfs, so no request goes to the device; empty when the uevent file cannot be
// opened or holds no valid HID_ID line.
std::optional<hid_ids> read_ids(const std::string& node)
{
    std::ifstream in("/sys/class/hidraw/" + node + "/device/uevent");
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return parse_hid_uevent(text.str());
}

// A failed request gives an empty layout with report length 0, a length that hid_open refuses.
input_report_layout read_layout(int fd)
{
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0) return {};
    hidraw_report_descriptor descriptor{};
    // The size must be set before HIDIOCGRDESC, which reads it to know how many bytes to copy; the
    // limit keeps it within the value array.
    descriptor.size = static_cast<uint32_t>(std::min(size, HID_MAX_DESCRIPTOR_SIZE));
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return {};
    return parse_input_reports({descriptor.value, descriptor.size});
}

}  // namespace

// The port works on fd from here on and closes it through close(), so the caller must not close it
// as well.
std::unique_ptr<hid_port> hidraw_port_on(int fd, input_report_layout layout)
{
    return std::make_unique<hidraw_port>(fd, layout);
}

// Tries the nodes in number order and gives a port on the first whose ids both match; nodes that
// cannot be opened, for lack of permission for instance, are passed over.
std::unique_ptr<hid_port> open_system_hid_port(uint16_t vendor_id, uint16_t product_id)
{
    for (const auto& node : hidraw_nodes()) {
        // O_NONBLOCK is what lets flush_input end on an empty queue; read_input does its waiting
        // before it reads.
        const int fd = ::open(("/dev/" + node).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        const auto ids = read_ids(node);
        if (!ids) {
            ::close(fd);
            return nullptr;
        }
        if (ids->vendor == vendor_id && ids->product == product_id)
            return hidraw_port_on(fd, read_layout(fd));
        ::close(fd);
    }
    return nullptr;
}

}  // namespace korvel::platform

// The PC/SC driver's entry points over the whole library, on a serial line whose reader answers
// each command as the fuzz input says: any status, data of any length the frame can carry, or no
// answer at all. Whatever the reader answers, an ATR fits pcscd's buffer, an APDU's response fits
// the caller's buffer and holds at least the status word, and a failed call leaves the caller's
// buffers untouched with a length of 0.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <ifdhandler.h>
}

#include "reader/link/limits.h"
#include "reader/link/platform/serial_port.h"
#include "sim/frame_codec.h"
#include "tests/fuzz/fuzz_script.h"

namespace {

using korvel::fuzzing::script;

script* current_script = nullptr;

// A reader that answers every command frame with a well-formed answer frame made from the script.
// A leading control byte: 0xFF no answer (a time-out), 0xFE a line that fails; otherwise bit 6
// takes the status from the script (else 0), bit 7 a data length of up to the frame's maximum
// from two bytes (else one byte), and the data bytes follow.
class scripted_reader final : public korvel::platform::serial_port {
public:
    bool set_queue_sizes(uint32_t, uint32_t) override { return true; }
    bool set_timeouts(const korvel::platform::serial_timeouts&) override { return true; }
    bool get_timeouts(korvel::platform::serial_timeouts& t) override
    {
        t = {};
        return true;
    }
    bool configure_line(uint32_t) override { return true; }
    int32_t write(const uint8_t*, uint32_t n) override
    {
        prepare_answer(*current_script);
        return static_cast<int32_t>(n);
    }
    int32_t read_some(uint8_t* buffer, uint32_t max) override
    {
        if (line_failed_) return -1;
        const auto n = static_cast<uint32_t>(std::min<std::size_t>(max, pending_.size() - sent_));
        std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(sent_), n, buffer);
        sent_ += n;
        return static_cast<int32_t>(n);
    }
    bool purge() override { return true; }
    bool close() override { return true; }

private:
    void prepare_answer(script& s)
    {
        pending_.clear();
        sent_ = 0;
        const uint8_t control = s.next();
        line_failed_ = control == 0xFE;
        if (control >= 0xFE) return;
        korvel::sim::answer a;
        if (control & 0x40) a.status = s.next();
        std::size_t length = s.next();
        if (control & 0x80) length = (length << 8 | s.next()) % (korvel::max_answer_data + 1);
        for (std::size_t i = 0; i < length; ++i) a.data.push_back(s.next());
        pending_ = korvel::sim::encode_answer_frame(a);
    }

    std::vector<uint8_t> pending_;
    std::size_t sent_ = 0;
    bool line_failed_ = false;
};

constexpr uint8_t sentinel = 0xC5;

std::unique_ptr<uint8_t[]> sentinel_buffer(std::size_t size)
{
    auto buffer = std::make_unique<uint8_t[]>(size);
    std::fill_n(buffer.get(), size, sentinel);
    return buffer;
}

bool untouched_from(const uint8_t* buffer, std::size_t from, std::size_t size)
{
    return std::all_of(buffer + from, buffer + size, [](uint8_t b) { return b == sentinel; });
}

void power(DWORD lun, DWORD action)
{
    auto atr = sentinel_buffer(MAX_ATR_SIZE);
    DWORD length = 0xDEADBEEF;
    const RESPONSECODE r = IFDHPowerICC(lun, action, atr.get(), &length);
    if (r != IFD_SUCCESS || action == IFD_POWER_DOWN) {
        if (length != 0 || !untouched_from(atr.get(), 0, MAX_ATR_SIZE)) __builtin_trap();
        return;
    }
    if (length == 0 || length > MAX_ATR_SIZE || !untouched_from(atr.get(), length, MAX_ATR_SIZE))
        __builtin_trap();
    // The ATR pcscd reads back is the one it was given.
    auto copy = sentinel_buffer(MAX_ATR_SIZE);
    DWORD copy_length = MAX_ATR_SIZE;
    if (IFDHGetCapabilities(lun, TAG_IFD_ATR, &copy_length, copy.get()) != IFD_SUCCESS ||
        copy_length != length || !std::equal(atr.get(), atr.get() + length, copy.get()))
        __builtin_trap();
}

void transmit(DWORD lun, script& s)
{
    std::vector<uint8_t> command(s.next());
    for (auto& b : command) b = s.next();
    std::size_t capacity = s.next();
    if (s.next() & 1) capacity += 256;
    auto response = sentinel_buffer(capacity);
    DWORD length = static_cast<DWORD>(capacity);
    const SCARD_IO_HEADER header{SCARD_PROTOCOL_T0, 0};
    const RESPONSECODE r = IFDHTransmitToICC(lun, header, command.data(), static_cast<DWORD>(command.size()),
                                             response.get(), &length, nullptr);
    if (r != IFD_SUCCESS) {
        if (length != 0 || !untouched_from(response.get(), 0, capacity)) __builtin_trap();
        return;
    }
    if (length < 2 || length > capacity || !untouched_from(response.get(), length, capacity))
        __builtin_trap();
}

void presence(DWORD lun)
{
    const RESPONSECODE r = IFDHICCPresence(lun);
    if (r != IFD_ICC_PRESENT && r != IFD_ICC_NOT_PRESENT && r != IFD_NO_SUCH_DEVICE) __builtin_trap();
}

// pcscd's calls on one slot, as the script chooses them.
void drive(DWORD slots, script& s)
{
    while (!s.done()) {
        const uint8_t op = s.next();
        const DWORD lun = op % slots;
        switch (op / 32) {
            case 0:
                power(lun, IFD_POWER_UP);
                break;
            case 1:
                power(lun, IFD_RESET);
                break;
            case 2:
                power(lun, IFD_POWER_DOWN);
                break;
            case 3:
                presence(lun);
                break;
            case 7:
                IFDHSetCapabilities(lun, TAG_IFD_DEVICE_REMOVED, 0, nullptr);
                break;
            default:
                transmit(lun, s);
                break;
        }
    }
}

}  // namespace

// The library's serial backend, replaced by the scripted reader for every device name.
std::unique_ptr<korvel::platform::serial_port> korvel::platform::open_serial_port(const std::string&,
                                                                                  open_failure&)
{
    return std::make_unique<scripted_reader>();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    script s(data, size);
    current_script = &s;
    char device[] = "/dev/fuzz-reader";
    if (IFDHCreateChannelByName(0, device) != IFD_SUCCESS) return 0;
    UCHAR slots = 0;
    DWORD length = sizeof slots;
    if (IFDHGetCapabilities(0, TAG_IFD_SLOTS_NUMBER, &length, &slots) != IFD_SUCCESS || slots < 2)
        __builtin_trap();
    drive(slots, s);
    IFDHCloseChannel(0);
    current_script = nullptr;
    return 0;
}

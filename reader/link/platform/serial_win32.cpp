// Serial ports on Windows: the comm API on a synchronous, unshared handle.
#include <windows.h>

#include <algorithm>
#include <string>

#include "serial_port.h"
#include "system_error.h"

namespace korvel::platform {

namespace {

class win32_serial_port final : public serial_port {
public:
    explicit win32_serial_port(HANDLE handle) : handle_(handle) {}
    ~win32_serial_port() override
    {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }

    bool set_queue_sizes(uint32_t input, uint32_t output) override
    {
        return ::SetupComm(handle_, input, output);
    }

    bool set_timeouts(const serial_timeouts& timeouts) override
    {
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = timeouts.read_interval;
        t.ReadTotalTimeoutMultiplier = timeouts.read_total_multiplier;
        t.ReadTotalTimeoutConstant = timeouts.read_total_constant;
        t.WriteTotalTimeoutMultiplier = timeouts.write_total_multiplier;
        t.WriteTotalTimeoutConstant = timeouts.write_total_constant;
        return ::SetCommTimeouts(handle_, &t);
    }

    bool get_timeouts(serial_timeouts& timeouts) override
    {
        COMMTIMEOUTS t{};
        if (!::GetCommTimeouts(handle_, &t)) return false;
        timeouts.read_interval = t.ReadIntervalTimeout;
        timeouts.read_total_multiplier = t.ReadTotalTimeoutMultiplier;
        timeouts.read_total_constant = t.ReadTotalTimeoutConstant;
        timeouts.write_total_multiplier = t.WriteTotalTimeoutMultiplier;
        timeouts.write_total_constant = t.WriteTotalTimeoutConstant;
        return true;
    }

    // Only the settings the reader needs change; handshaking and special characters stay as the
    // port had them.
    bool configure_line(uint32_t baud) override
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(handle_, &dcb)) return false;
        dcb.BaudRate = baud;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        return ::SetCommState(handle_, &dcb);
    }

    int32_t write(const uint8_t* bytes, uint32_t n) override
    {
        DWORD written = 0;
        if (!::WriteFile(handle_, bytes, n, &written, nullptr)) return -1;
        return static_cast<int32_t>(written);
    }

    // One byte within the time-outs, then what the driver already holds, so that an answer takes
    // a few calls rather than one per character.
    int32_t read_some(uint8_t* buffer, uint32_t max) override
    {
        if (max == 0) return 0;
        const int32_t first = read(buffer, 1);
        if (first <= 0 || max == 1) return first;
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(handle_, &errors, &status) || status.cbInQue == 0) return 1;
        const int32_t more = read(buffer + 1, std::min<uint32_t>(status.cbInQue, max - 1));
        return more > 0 ? 1 + more : 1;
    }

    bool purge() override
    {
        return ::PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    }

    bool close() override
    {
        if (!::CloseHandle(handle_)) return false;
        handle_ = INVALID_HANDLE_VALUE;
        return true;
    }

private:
    // Bytes read within the time-outs (also 0), or -1 when the call fails.
    int32_t read(uint8_t* buffer, uint32_t n)
    {
        DWORD got = 0;
        if (!::ReadFile(handle_, buffer, n, &got, nullptr)) return -1;
        return static_cast<int32_t>(got);
    }

    HANDLE handle_;
};

}  // namespace

std::unique_ptr<serial_port> open_serial_port(const std::string& device_name, open_failure& why)
{
    // No sharing: a port that another handle holds cannot be opened.
    const HANDLE handle = ::CreateFileA(device_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int32_t error = last_system_error();
        why = {device_name, system_message(error), error};
        return nullptr;
    }
    return std::make_unique<win32_serial_port>(handle);
}

}  // namespace korvel::platform

// HID devices on Windows: SetupDi enumeration of the HID interface class, the HidD calls for
// attributes, capabilities, feature reports and the input queue, and overlapped ReadFile so that
// an input report is awaited with a time limit.
// windows.h first: the HID and device-setup headers build on it.
#include <windows.h>

#include <setupapi.h>
// mingw-w64's HID header declares C functions without a C++ guard.
extern "C" {
#include <hidsdi.h>
}

#include <memory>
#include <type_traits>
#include <vector>

#include "reader/link/platform/hid_port.h"

namespace korvel::platform {

namespace {

struct device_info_set_deleter {
    void operator()(HDEVINFO set) const { ::SetupDiDestroyDeviceInfoList(set); }
};
using device_info_set = std::unique_ptr<std::remove_pointer_t<HDEVINFO>, device_info_set_deleter>;

// The input report length from the device's capabilities; 0 when they cannot be read.
uint32_t read_input_report_length(HANDLE device)
{
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!::HidD_GetPreparsedData(device, &preparsed)) return 0;
    HIDP_CAPS caps{};
    const bool ok = ::HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
    ::HidD_FreePreparsedData(preparsed);
    return ok ? caps.InputReportByteLength : 0;
}

class win32_hid_port final : public hid_port {
public:
    win32_hid_port(HANDLE device, uint32_t input_report_length)
        : device_(device), input_report_length_(input_report_length),
          read_done_(::CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~win32_hid_port() override
    {
        if (device_ != INVALID_HANDLE_VALUE) ::CloseHandle(device_);
        if (read_done_) ::CloseHandle(read_done_);
    }

    uint32_t input_report_length() override { return input_report_length_; }

    bool set_feature(const uint8_t* report, uint32_t length) override
    {
        std::vector<uint8_t> buffer(report, report + length);
        return ::HidD_SetFeature(device_, buffer.data(), length);
    }

    bool flush_input() override { return ::HidD_FlushQueue(device_); }

    int32_t read_input(uint8_t* report, uint32_t length, uint32_t timeout_ms) override
    {
        if (!read_done_) return -1;
        OVERLAPPED overlapped{};
        overlapped.hEvent = read_done_;
        ::ResetEvent(read_done_);
        DWORD got = 0;
        if (::ReadFile(device_, report, length, &got, &overlapped)) return static_cast<int32_t>(got);
        if (::GetLastError() != ERROR_IO_PENDING) return -1;
        if (::WaitForSingleObject(read_done_, timeout_ms) != WAIT_OBJECT_0) {
            // The read must be over before the buffer goes back to the caller.
            ::CancelIo(device_);
            ::GetOverlappedResult(device_, &overlapped, &got, TRUE);
            return -1;
        }
        if (!::GetOverlappedResult(device_, &overlapped, &got, FALSE)) return -1;
        return static_cast<int32_t>(got);
    }

    bool close() override
    {
        if (!::CloseHandle(device_)) return false;
        device_ = INVALID_HANDLE_VALUE;
        return true;
    }

private:
    HANDLE device_;
    uint32_t input_report_length_;
    HANDLE read_done_;
};

// The device path of the interface at `index`; false when there is none or it cannot be read.
bool interface_path(HDEVINFO set, const GUID& hid_class, DWORD index, std::vector<DWORD>& storage)
{
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof interface_data;
    if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class, index, &interface_data)) return false;
    DWORD size = 0;
    if (!::SetupDiGetDeviceInterfaceDetailA(set, &interface_data, nullptr, 0, &size, nullptr) &&
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    // DWORD elements keep the record aligned as the system expects.
    storage.assign(size / sizeof(DWORD) + 1, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    return ::SetupDiGetDeviceInterfaceDetailA(set, &interface_data, detail, size, nullptr, nullptr);
}

}  // namespace

std::unique_ptr<hid_port> open_hid_port(uint16_t vendor_id, uint16_t product_id)
{
    GUID hid_class;
    ::HidD_GetHidGuid(&hid_class);
    const HDEVINFO present = ::SetupDiGetClassDevsA(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (present == INVALID_HANDLE_VALUE) return nullptr;
    const device_info_set set(present);
    std::vector<DWORD> storage;
    for (DWORD index = 0; interface_path(set.get(), hid_class, index, storage); ++index) {
        const char* path = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data())->DevicePath;
        const HANDLE device = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (device == INVALID_HANDLE_VALUE) continue;
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        if (!::HidD_GetAttributes(device, &attributes)) {
            ::CloseHandle(device);
            return nullptr;
        }
        if (attributes.VendorID == vendor_id && attributes.ProductID == product_id)
            return std::make_unique<win32_hid_port>(device, read_input_report_length(device));
        ::CloseHandle(device);
    }
    return nullptr;
}

}  // namespace korvel::platform

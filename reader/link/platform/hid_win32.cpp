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

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include "hid_port.h"

namespace korvel::platform {

namespace {

struct device_info_set_deleter {
    void operator()(HDEVINFO set) const { ::SetupDiDestroyDeviceInfoList(set); }
};
using device_info_set = std::unique_ptr<std::remove_pointer_t<HDEVINFO>, device_info_set_deleter>;

struct handle_closer {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using unique_handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, handle_closer>;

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
    win32_hid_port(unique_handle device, uint32_t input_report_length)
        : device_(std::move(device)),
          input_report_length_(input_report_length),
          read_done_(::CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
    }

    uint32_t input_report_length() override { return input_report_length_; }

    bool set_feature(const uint8_t* report, uint32_t length) override
    {
        std::vector<uint8_t> buffer(report, report + length);
        return ::HidD_SetFeature(device_.get(), buffer.data(), length);
    }

    bool flush_input() override { return ::HidD_FlushQueue(device_.get()); }

    int32_t read_input(uint8_t* report, uint32_t length, uint32_t timeout_ms) override
    {
        if (!read_done_) return -1;
        OVERLAPPED overlapped{};
        overlapped.hEvent = read_done_.get();
        ::ResetEvent(read_done_.get());
        DWORD got = 0;
        if (::ReadFile(device_.get(), report, length, &got, &overlapped)) return static_cast<int32_t>(got);
        if (::GetLastError() != ERROR_IO_PENDING) return -1;
        const DWORD waited = ::WaitForSingleObject(read_done_.get(), timeout_ms);
        if (waited != WAIT_OBJECT_0) {
            // The read must be over before the buffer goes back to the caller.
            ::CancelIo(device_.get());
            ::GetOverlappedResult(device_.get(), &overlapped, &got, TRUE);
            return waited == WAIT_TIMEOUT ? 0 : -1;
        }
        if (!::GetOverlappedResult(device_.get(), &overlapped, &got, FALSE)) return -1;
        return static_cast<int32_t>(got);
    }

    bool close() override
    {
        if (!::CloseHandle(device_.get())) return false;
        device_.release();
        return true;
    }

private:
    unique_handle device_;
    uint32_t input_report_length_;
    unique_handle read_done_;
};

// The device path of the interface at `index`, kept in `storage`; nullptr when there is no such
// interface or its path cannot be read.
const char* interface_path(HDEVINFO set, const GUID& hid_class, DWORD index, std::vector<DWORD>& storage)
{
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof interface_data;
    if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class, index, &interface_data)) return nullptr;
    DWORD size = 0;
    if (!::SetupDiGetDeviceInterfaceDetailA(set, &interface_data, nullptr, 0, &size, nullptr) &&
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return nullptr;
    // DWORD elements keep the record aligned as the system expects.
    storage.assign(std::max<std::size_t>(size, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) / sizeof(DWORD) + 1,
                   0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!::SetupDiGetDeviceInterfaceDetailA(set, &interface_data, detail, size, nullptr, nullptr))
        return nullptr;
    return detail->DevicePath;
}

}  // namespace

std::unique_ptr<hid_port> open_system_hid_port(uint16_t vendor_id, uint16_t product_id)
{
    GUID hid_class;
    ::HidD_GetHidGuid(&hid_class);
    const HDEVINFO present =
        ::SetupDiGetClassDevsA(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (present == INVALID_HANDLE_VALUE) return nullptr;
    const device_info_set set(present);
    std::vector<DWORD> storage;
    for (DWORD index = 0;; ++index) {
        const char* path = interface_path(set.get(), hid_class, index, storage);
        if (!path) return nullptr;
        const HANDLE opened =
            ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (opened == INVALID_HANDLE_VALUE) continue;
        unique_handle device(opened);
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        if (!::HidD_GetAttributes(device.get(), &attributes)) return nullptr;
        if (attributes.VendorID == vendor_id && attributes.ProductID == product_id) {
            const uint32_t report_length = read_input_report_length(device.get());
            return std::make_unique<win32_hid_port>(std::move(device), report_length);
        }
    }
}

}  // namespace korvel::platform

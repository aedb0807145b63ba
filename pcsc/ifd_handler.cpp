// The IFD handler interface that pcscd loads: each entry point finds the reader of its logical
// unit number (reader index in the high 16 bits, slot in the low 16) and runs under one lock.
// Korvel takes one call at a time in the whole process, and pcscd calls a driver from one thread
// per slot and per reader, so the lock is the driver's, not a reader's.
#include <reader.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "pcsc/card_reader.h"  // with ifdhandler.h

#define KORVEL_IFD_API __attribute__((visibility("default")))

namespace {

using korvel::pcsc::card_reader;

constexpr std::string_view vendor_name = "Korvel";
constexpr std::string_view reader_type = "Korvel smart-card reader";
// Readers one pcscd may run with this driver at once (each has a Korvel handle of its own).
constexpr uint8_t simultaneous_readers = 16;

std::mutex driver_lock;

// A reader and the slots pcscd has opened on it: pcscd opens and closes each slot by itself.
struct open_reader {
    std::unique_ptr<card_reader> reader;
    std::set<std::size_t> open_slots;
};
std::map<DWORD, open_reader> readers;  // by reader index

DWORD reader_index(DWORD lun)
{
    return lun >> 16;
}
std::size_t slot_index(DWORD lun)
{
    return lun & 0xFFFF;
}

// The reader of a logical unit with a slot it has; nullptr otherwise.
card_reader* reader_of(DWORD lun)
{
    const auto it = readers.find(reader_index(lun));
    if (it == readers.end() || slot_index(lun) >= it->second.reader->slot_count()) return nullptr;
    return it->second.reader.get();
}

// The first slot opens the reader; the others share its handle.
template <class Open>
RESPONSECODE open_slot(DWORD lun, Open open)
{
    auto it = readers.find(reader_index(lun));
    if (it == readers.end()) {
        auto reader = open();
        if (!reader) return IFD_COMMUNICATION_ERROR;
        it = readers.emplace(reader_index(lun), open_reader{std::move(reader), {}}).first;
    }
    if (slot_index(lun) >= it->second.reader->slot_count()) return IFD_NO_SUCH_DEVICE;
    it->second.open_slots.insert(slot_index(lun));
    return IFD_SUCCESS;
}

RESPONSECODE copy_out(const void* value, std::size_t size, PDWORD length, PUCHAR out)
{
    if (*length < size) return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, value, size);
    *length = static_cast<DWORD>(size);
    return IFD_SUCCESS;
}

RESPONSECODE copy_text(std::string_view text, PDWORD length, PUCHAR out)
{
    if (*length < text.size() + 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
    *length = static_cast<DWORD>(text.size() + 1);
    return IFD_SUCCESS;
}

RESPONSECODE copy_byte(uint8_t value, PDWORD length, PUCHAR out)
{
    return copy_out(&value, 1, length, out);
}

}  // namespace

KORVEL_IFD_API RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName)
{
    const std::lock_guard lock(driver_lock);
    if (!DeviceName) return IFD_COMMUNICATION_ERROR;
    return open_slot(Lun, [&] { return card_reader::open_device(DeviceName); });
}

// Channel n opens what qx_init's port n opens: COM n+1 (KORVEL_COM<n+1> names its device), or the
// USB reader for 100 to 117.
KORVEL_IFD_API RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel)
{
    const std::lock_guard lock(driver_lock);
    if (Channel > INT32_MAX) return IFD_COMMUNICATION_ERROR;
    return open_slot(Lun, [&] { return card_reader::open_port(static_cast<int32_t>(Channel)); });
}

// The last slot closed closes the reader.
KORVEL_IFD_API RESPONSECODE IFDHCloseChannel(DWORD Lun)
{
    const std::lock_guard lock(driver_lock);
    const auto it = readers.find(reader_index(Lun));
    if (it == readers.end()) return IFD_NO_SUCH_DEVICE;
    it->second.open_slots.erase(slot_index(Lun));
    if (it->second.open_slots.empty()) readers.erase(it);
    return IFD_SUCCESS;
}

KORVEL_IFD_API RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value)
{
    const std::lock_guard lock(driver_lock);
    if (!Length || !Value) return IFD_ERROR_TAG;
    card_reader* reader = reader_of(Lun);
    if (!reader) return IFD_NO_SUCH_DEVICE;
    const auto& slot = reader->at(slot_index(Lun));
    switch (Tag) {
        case TAG_IFD_ATR:
            return copy_out(slot.atr.data(), slot.atr.size(), Length, Value);
        case TAG_IFD_SLOTS_NUMBER:
            return copy_byte(static_cast<uint8_t>(reader->slot_count()), Length, Value);
        case TAG_IFD_SIMULTANEOUS_ACCESS:
            return copy_byte(simultaneous_readers, Length, Value);
        case TAG_IFD_THREAD_SAFE:
        case TAG_IFD_SLOT_THREAD_SAFE:
            return copy_byte(0, Length, Value);
        case SCARD_ATTR_VENDOR_NAME:
            return copy_text(vendor_name, Length, Value);
        case SCARD_ATTR_VENDOR_IFD_TYPE:
            return copy_text(reader_type, Length, Value);
        case SCARD_ATTR_CURRENT_PROTOCOL_TYPE: {
            const DWORD protocol = slot.atr.empty() ? 0
                                   : slot.kind == korvel::pcsc::slot_kind::contactless || slot.t1
                                       ? SCARD_PROTOCOL_T1
                                       : SCARD_PROTOCOL_T0;
            return copy_out(&protocol, sizeof protocol, Length, Value);
        }
        default:
            return IFD_ERROR_TAG;
    }
}

KORVEL_IFD_API RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD Tag, DWORD, PUCHAR)
{
    const std::lock_guard lock(driver_lock);
    card_reader* reader = reader_of(Lun);
    if (!reader) return IFD_NO_SUCH_DEVICE;
    if (Tag != TAG_IFD_DEVICE_REMOVED) return IFD_ERROR_TAG;
    reader->device_removed();
    return IFD_SUCCESS;
}

KORVEL_IFD_API RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR, UCHAR, UCHAR, UCHAR)
{
    const std::lock_guard lock(driver_lock);
    card_reader* reader = reader_of(Lun);
    if (!reader) return IFD_NO_SUCH_DEVICE;
    return reader->set_protocol(slot_index(Lun), Protocol);
}

KORVEL_IFD_API RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength)
{
    const std::lock_guard lock(driver_lock);
    if (AtrLength) *AtrLength = 0;
    card_reader* reader = reader_of(Lun);
    if (!reader) return IFD_NO_SUCH_DEVICE;
    const RESPONSECODE r = reader->power(slot_index(Lun), Action);
    const auto& atr = reader->at(slot_index(Lun)).atr;
    if (r != IFD_SUCCESS || Action == IFD_POWER_DOWN || !Atr || !AtrLength) return r;
    // Within pcscd's MAX_ATR_SIZE: longer contact answers are no card, a contactless ATR is shorter.
    std::memcpy(Atr, atr.data(), atr.size());
    *AtrLength = static_cast<DWORD>(atr.size());
    return IFD_SUCCESS;
}

KORVEL_IFD_API RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER, PUCHAR TxBuffer, DWORD TxLength,
                                              PUCHAR RxBuffer, PDWORD RxLength, PSCARD_IO_HEADER)
{
    const std::lock_guard lock(driver_lock);
    if (!RxLength) return IFD_COMMUNICATION_ERROR;
    const DWORD capacity = *RxLength;
    *RxLength = 0;
    card_reader* reader = reader_of(Lun);
    if (!reader) return IFD_NO_SUCH_DEVICE;
    if ((!TxBuffer && TxLength > 0) || !RxBuffer) return IFD_COMMUNICATION_ERROR;
    DWORD length = capacity;
    const RESPONSECODE r = reader->transmit(slot_index(Lun), {TxBuffer, TxLength}, RxBuffer, &length);
    if (r == IFD_SUCCESS) *RxLength = length;
    return r;
}

// The reader has no commands of its own for applications.
KORVEL_IFD_API RESPONSECODE IFDHControl(DWORD Lun, DWORD, PUCHAR, DWORD, PUCHAR, DWORD,
                                        LPDWORD pdwBytesReturned)
{
    const std::lock_guard lock(driver_lock);
    if (pdwBytesReturned) *pdwBytesReturned = 0;
    return reader_of(Lun) ? IFD_ERROR_NOT_SUPPORTED : IFD_NO_SUCH_DEVICE;
}

KORVEL_IFD_API RESPONSECODE IFDHICCPresence(DWORD Lun)
{
    const std::lock_guard lock(driver_lock);
    card_reader* reader = reader_of(Lun);
    if (!reader) return IFD_NO_SUCH_DEVICE;
    return reader->presence(slot_index(Lun));
}

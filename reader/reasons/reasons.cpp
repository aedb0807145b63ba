// The reason exports: how a handle's last exchange ended, and why the last open failed, as codes
// and as short English texts. They read what the link keeps and change nothing.
#include <cstdio>
#include <cstring>
#include <string>

#include "korvel.h"
#include "reader/link/link.h"
#include "reader/link/text_out.h"
#include "status_meaning.h"

using namespace korvel;

namespace {

// The five characters are "0x", two digits and the terminating null, which a uint8_t can never
// exceed.
std::string hex_byte(uint8_t value)
{
    char text[5];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Gives "command 0x42 (M1 card)" for 0x42, but plain "command 0x20" for 0x20, which lies in no
// family's range.
std::string command_text(uint8_t command)
{
    const std::string family = command_family(command);
    return "command " + hex_byte(command) + (family.empty() ? "" : " (" + family + ")");
}

// An error of 0 means the system reported none, and the text goes back unchanged; otherwise 5 adds
// the system's message and "(system error 5)".
std::string with_system_error(std::string text, int32_t error)
{
    if (error == 0) return text;
    return text + ": " + system_error_message(error) + " (system error " + std::to_string(error) + ")";
}

// Each reason uses only the report fields that matter to it. The switch has no default, so a kind
// outside the listed ones falls through to "unknown".
std::string reason_text(const exchange_report& r)
{
    switch (r.kind) {
        case reason::ok:
            return "ok";
        case reason::not_open:
            return "the handle is not open; nothing was sent";
        case reason::command_too_long:
            return "the data of " + command_text(r.command) + " do not fit in a frame; nothing was sent";
        case reason::write_failed:
            return with_system_error("the port refused " + command_text(r.command), r.system_error);
        case reason::no_answer:
            return "no answer to " + command_text(r.command) + " within the time-out (" +
                   std::to_string(r.received) + " characters came)";
        case reason::malformed_answer:
            return "malformed answer to " + command_text(r.command) + ": " + r.detail;
        case reason::bad_check_byte:
            return "the check byte of the answer to " + command_text(r.command) + " is wrong";
        // Command 0x42 with status 0x08 gives "reader status 0x08 to command 0x42 (M1 card):
        // authentication failed: wrong key". A status its family does not list still shows its
        // number, followed by the general refusal text.
        case reason::reader_status: {
            const auto status = static_cast<uint8_t>(r.status);
            const std::string meaning = status_meaning(r.command, status);
            return "reader status " + hex_byte(status) + " to " + command_text(r.command) + ": " +
                   (meaning.empty() ? "the reader refused the command" : meaning);
        }
        case reason::device_gone:
            return with_system_error("the device is gone during " + command_text(r.command), r.system_error);
    }
    return "unknown";
}

}  // namespace

extern "C" {

// The result is the numeric value of the reason enumerator, so renumbering that enum changes what
// hosts receive.
KORVEL_API int32_t KORVEL_CALL qx_last_reason(int32_t handle)
{
    return guarded(int32_t{QX_REASON_NOT_OPEN},
                   [&] { return static_cast<int32_t>(last_exchange(handle).kind); });
}

// Hands over the status as kept in the report, while reason_text narrows it to one byte first.
KORVEL_API int32_t KORVEL_CALL qx_last_reader_status(int32_t handle)
{
    return guarded(result::failed, [&] { return last_exchange(handle).status; });
}

KORVEL_API int32_t KORVEL_CALL qx_last_system_error(int32_t handle)
{
    return guarded(int32_t{0}, [&] { return last_exchange(handle).system_error; });
}

// The same count that reason_text prints for an exchange without an answer.
KORVEL_API int32_t KORVEL_CALL qx_last_received(int32_t handle)
{
    return guarded(int32_t{0}, [&] { return static_cast<int32_t>(last_exchange(handle).received); });
}

// The text is composed anew at each call from the handle's current report, so read it before the
// next exchange if it is to match codes fetched earlier.
KORVEL_API int32_t KORVEL_CALL qx_last_reason_text(int32_t handle, char* text, uint32_t capacity)
{
    return guarded(int32_t{0}, [&] { return give_text(reason_text(last_exchange(handle)), text, capacity); });
}

// Takes no handle, as a failed open leaves none to ask about. Device, message and system error are
// fields of one failure record.
KORVEL_API int32_t KORVEL_CALL qx_last_open_device(char* text, uint32_t capacity)
{
    return guarded(int32_t{0}, [&] { return give_text(last_open_failure().device, text, capacity); });
}

KORVEL_API int32_t KORVEL_CALL qx_last_open_message(char* text, uint32_t capacity)
{
    return guarded(int32_t{0}, [&] { return give_text(last_open_failure().message, text, capacity); });
}

KORVEL_API int32_t KORVEL_CALL qx_last_open_system_error(void)
{
    return last_open_failure().system_error;
}

}  // extern "C"

// Reasons: how each handle's last exchange ended and why the last open failed, kept by the link for
// the exports that hand them to callers. Reading them changes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "korvel.h"
#include "reader/link/open_failure.h"

namespace korvel {

enum class reason : int32_t {
    ok = QX_REASON_OK,
    not_open = QX_REASON_NOT_OPEN,
    command_too_long = QX_REASON_COMMAND_TOO_LONG,
    write_failed = QX_REASON_WRITE_FAILED,
    no_answer = QX_REASON_NO_ANSWER,
    malformed_answer = QX_REASON_MALFORMED_ANSWER,
    bad_check_byte = QX_REASON_BAD_CHECK_BYTE,
    reader_status = QX_REASON_READER_STATUS,
    device_gone = QX_REASON_DEVICE_GONE,
};

struct exchange_report {
    reason kind = reason::ok;
    uint8_t command = 0;
    int32_t status = 0;        // the answer's status byte; -1 when no valid answer came
    int32_t system_error = 0;  // of a failed write or read; 0 when the system gave none
    uint32_t received = 0;     // characters that came back
    const char* detail = "";   // what was malformed
};

// The handle's last exchange; not_open for a handle that is not open.
exchange_report last_exchange(int32_t handle);

using open_failure = platform::open_failure;

// The last open that failed, whatever the handle; empty before any.
const open_failure& last_open_failure();

// The system's message for one of the system errors above, in ASCII; "system error N" when the
// system has none.
std::string system_error_message(int32_t error);

}  // namespace korvel

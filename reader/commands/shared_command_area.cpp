/*
 * Runs one exchange at a time through a single record that holds the parameters, the reply and the
 * result for every handle. shared_command wipes and refills the record, and shared_reply returns a
 * view into it, so those bytes hold only until the next shared_command.
 */
#include "shared_command_area.h"

#include <algorithm>
#include <cstring>

namespace korvel {

command_area shared_command_area{};

int32_t shared_command(int32_t handle, uint8_t code, std::span<const uint8_t> parameters,
                       const trace_secrets& secrets)
{
    command_area& area = shared_command_area;
    std::memset(area.parameters, 0, sizeof area.parameters);
    std::memset(area.reply, 0, sizeof area.reply);
    area.reply_length = 0;
    if (parameters.size() > sizeof area.parameters) {
        area.parameter_length = 0;
        area.last_result = result::failed;
        return area.last_result;
    }
    std::copy(parameters.begin(), parameters.end(), area.parameters);
    area.parameter_length = static_cast<int32_t>(parameters.size());
    uint32_t reply_length = 0;
    area.last_result =
        reader_exchange(handle, code, area.parameters, static_cast<uint32_t>(area.parameter_length),
                        area.reply, &reply_length, secrets);
    // After a failed exchange the length stays 0, so shared_reply is empty whatever the buffer
    // holds.
    if (area.last_result == 0) area.reply_length = static_cast<int32_t>(reply_length);
    return area.last_result;
}

std::span<const uint8_t> shared_reply()
{
    return {shared_command_area.reply,
            static_cast<std::size_t>(std::max(shared_command_area.reply_length, 0))};
}

}  // namespace korvel

// What a reader status means for the command that drew it: each command family has its own
// statuses (the same byte means "no card" to one family and "wrong key" to another).
#pragma once

#include <cstdint>

namespace korvel {

// The family of a command code ("M1 card", "SLE4442 card", ...), or "" for a code no family sends.
const char* command_family(uint8_t command);

// The meaning of the status for the command's family, or "" when the family does not use it.
const char* status_meaning(uint8_t command, uint8_t status);

}  // namespace korvel

// The social-security card's holder information: one command, one fixed 127-byte answer cut into
// eight caller buffers.
#include <cstring>

#include "korvel.h"
#include "reader/link/link.h"

using namespace korvel;

namespace {

constexpr uint8_t command_card_info = 0xE7;
constexpr std::size_t card_info_size = 127;

// Fields 1 to 7: text copied at full width, NUL and what follows it included.
struct text_field {
    std::size_t offset;
    std::size_t width;
};
constexpr text_field text_fields[] = {{0, 33}, {33, 10}, {43, 9}, {52, 19}, {71, 31}, {102, 2}, {104, 16}};
constexpr std::size_t code_field = 5;     // field 6, the one-character code
constexpr std::size_t data_offset = 120;  // field 8, seven bytes delivered as hex digits
constexpr uint32_t data_size = 7;

// A code of '1' or '2' becomes that character and a NUL; any other pair stays as received.
void normalise_code(char* field)
{
    if (field[0] == '1' || field[0] == '2') field[1] = '\0';
}

}  // namespace

extern "C" KORVEL_API int32_t KORVEL_CALL qx_tn_ReadCardInfo(int32_t handle, char* field1, char* field2,
                                                             char* field3, char* field4, char* field5,
                                                             char* field6, char* field7, char* field8)
{
    return guarded(result::failed, [&] {
        // The holder's data never appear in the frame trace.
        const reply r = exchange(handle, command_card_info, {}, secret_answer);
        // A shorter answer would leave fields that the reader never sent.
        if (!r.ok() || r.data.size() < card_info_size) return result::failed;
        char* const out[] = {field1, field2, field3, field4, field5, field6, field7};
        for (std::size_t i = 0; i < std::size(text_fields); ++i)
            std::memcpy(out[i], r.data.data() + text_fields[i].offset, text_fields[i].width);
        normalise_code(out[code_field]);
        bytes_to_hex(r.data.data() + data_offset, field8, data_size);
        field8[2 * data_size] = '\0';
        return result::ok;
    });
}

// The identity card's read and its text record: the card search, the read that the reader runs
// with the card, and the queries of the record it leaves.
#include <cstring>
#include <memory>

#include "korvel.h"
#include "identity_record.h"
#include "reader/link/link.h"
#include "reader/link/text_out.h"

using namespace korvel;

namespace {

// Searches for a card, has the reader read it, and keeps the decoded answer on the heap behind an
// integer handle. A start function runs search, read and decoding in that order; the queries then
// work on the stored result without talking to the reader. The plain queries return pointers into
// the narrow record, the "_2" forms copy the same slots, and the "_utf8" forms use the parallel
// UTF-8 texts. A handle is usable from a successful start until QX_end_i_d, which frees everything
// behind it.
constexpr uint8_t command_search = 0x53;
constexpr uint8_t command_read = 0x01;
// The reader waits on the card during the read, longer than the usual serial time-outs allow; the
// read is sent a second time when the first attempt fails.
constexpr uint32_t read_timeout_ms = 10000;

// The holder's data never appear in the frame trace.
reply read_card(int32_t handle)
{
    return exchange_waiting(handle, read_timeout_ms, 2, command_read, {}, secret_answer);
}

// The handle is the address minus one: a read at 0x1000 gives 0xFFF, and read_at adds the one
// back. Since no object lives at address 0, a valid handle never equals the failure value -1. When
// decoding fails, the unique_ptr still owns the read and frees it; after release() the caller's
// handle is the owner.
intptr_t decoded_read(const reply& r, narrow_texts narrow)
{
    auto read = std::make_unique<identity_read>();
    if (decode_identity(r.data, *read, narrow) < 0) return result::failed;
    return reinterpret_cast<intptr_t>(read.release()) - 1;
}

intptr_t start_read(int32_t handle, narrow_texts narrow)
{
    return guarded(intptr_t{-1}, [&]() -> intptr_t {
        // The read is sent only after the search was answered with success.
        if (!exchange(handle, command_search).ok()) return result::failed;
        const reply r = read_card(handle);
        if (!r.ok()) return result::failed;
        return decoded_read(r, narrow);
    });
}

// Copies the text and its NUL without knowing the buffer's size, so the caller must provide room
// for a full slot, for example 128 bytes for the address.
int32_t copy_text(const char* slot, char* buffer)
{
    std::memcpy(buffer, slot, std::strlen(slot) + 1);
    return result::ok;
}

}  // namespace

extern "C" {

// Leaves no record behind. The start functions repeat this search themselves, so calling it first
// is optional.
KORVEL_API int32_t KORVEL_CALL QX_find_i_d(int32_t handle)
{
    return guarded(result::failed,
                   [&] { return exchange(handle, command_search).ok() ? result::ok : result::failed; });
}

KORVEL_API intptr_t KORVEL_CALL QX_start_i_d(int32_t handle)
{
    return start_read(handle, narrow_texts::required);
}

// The pointer leads into the record itself and dangles once QX_end_i_d has run.
KORVEL_API const char* KORVEL_CALL QX_i_d_query_name(intptr_t id)
{
    return record_at(id).name;
}
// Holds a fixed GBK name, not the card's code: a field beginning with '1' gives the male name,
// anything else, even an empty field, the female one.
KORVEL_API const char* KORVEL_CALL QX_i_d_query_sex(intptr_t id)
{
    return record_at(id).sex;
}
// Also a fixed GBK name: "01" is read as 10 * 0 + 1 and picks the first table entry. A code
// outside 1 to 56, 97 and 98 leaves a single space here but an empty UTF-8 text.
KORVEL_API const char* KORVEL_CALL QX_i_d_query_nation(intptr_t id)
{
    return record_at(id).nation;
}
KORVEL_API const char* KORVEL_CALL QX_i_d_query_birth(intptr_t id)
{
    return record_at(id).birth;
}
KORVEL_API const char* KORVEL_CALL QX_i_d_query_address(intptr_t id)
{
    return record_at(id).address;
}
KORVEL_API const char* KORVEL_CALL QX_i_d_query_id_number(intptr_t id)
{
    return record_at(id).id_number;
}
KORVEL_API const char* KORVEL_CALL QX_i_d_query_department(intptr_t id)
{
    return record_at(id).department;
}
KORVEL_API const char* KORVEL_CALL QX_i_d_query_expire_day(intptr_t id)
{
    return record_at(id).expire_day;
}

KORVEL_API int32_t KORVEL_CALL QX_i_d_query_name_2(intptr_t id, char* buffer)
{
    return guarded(result::failed, [&] { return copy_text(record_at(id).name, buffer); });
}
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_sex_2(intptr_t id, char* buffer)
{
    return guarded(result::failed, [&] { return copy_text(record_at(id).sex, buffer); });
}
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_nation_2(intptr_t id, char* buffer)
{
    return guarded(result::failed, [&] { return copy_text(record_at(id).nation, buffer); });
}
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_birth_2(intptr_t id, char* buffer)
{
    return guarded(result::failed, [&] { return copy_text(record_at(id).birth, buffer); });
}
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_address_2(intptr_t id, char* buffer)
{
    return guarded(result::failed, [&] { return copy_text(record_at(id).address, buffer); });
}
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_id_number_2(intptr_t id, char* buffer)
{
    return guarded(result::failed, [&] { return copy_text(record_at(id).id_number, buffer); });
}
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_department_2(intptr_t id, char* buffer)
{
    return guarded(result::failed, [&] { return copy_text(record_at(id).department, buffer); });
}
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_expire_day_2(intptr_t id, char* buffer)
{
    return guarded(result::failed, [&] { return copy_text(record_at(id).expire_day, buffer); });
}

// Deletes the whole identity_read, UTF-8 texts included, so it must run once for each successful
// start.
KORVEL_API void KORVEL_CALL QX_end_i_d(intptr_t id)
{
    guarded([&] { std::unique_ptr<identity_read> ended(&read_at(id)); });
}

// Characters the code page cannot hold do not fail this start; they leave all narrow slots empty,
// while the UTF-8 texts and the photo remain.
KORVEL_API intptr_t KORVEL_CALL qx_start_i_d_utf8(int32_t handle)
{
    return start_read(handle, narrow_texts::optional);
}

// The fallback handed to guarded is 0 here, not the failure value of the "_2" forms.
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_name_utf8(intptr_t id, char* text, uint32_t capacity)
{
    return guarded(int32_t{0}, [&] { return give_text(read_at(id).utf8.name, text, capacity); });
}
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_sex_utf8(intptr_t id, char* text, uint32_t capacity)
{
    return guarded(int32_t{0}, [&] { return give_text(read_at(id).utf8.sex, text, capacity); });
}
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_nation_utf8(intptr_t id, char* text, uint32_t capacity)
{
    return guarded(int32_t{0}, [&] { return give_text(read_at(id).utf8.nation, text, capacity); });
}
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_birth_utf8(intptr_t id, char* text, uint32_t capacity)
{
    return guarded(int32_t{0}, [&] { return give_text(read_at(id).utf8.birth, text, capacity); });
}
// The longest address is 35 UCS-2 units, at most 35 * 3 + 1 = 106 bytes with the NUL.
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_address_utf8(intptr_t id, char* text, uint32_t capacity)
{
    return guarded(int32_t{0}, [&] { return give_text(read_at(id).utf8.address, text, capacity); });
}
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_id_number_utf8(intptr_t id, char* text, uint32_t capacity)
{
    return guarded(int32_t{0}, [&] { return give_text(read_at(id).utf8.id_number, text, capacity); });
}
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_department_utf8(intptr_t id, char* text, uint32_t capacity)
{
    return guarded(int32_t{0}, [&] { return give_text(read_at(id).utf8.department, text, capacity); });
}
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_expire_day_utf8(intptr_t id, char* text, uint32_t capacity)
{
    return guarded(int32_t{0}, [&] { return give_text(read_at(id).utf8.expire_day, text, capacity); });
}

}  // extern "C"

// One identity-card read as the library keeps it between QX_start_i_d and QX_end_i_d: the card's
// texts in narrow slots and its raw photo. The identity handle is the record's address minus one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace korvel {

inline constexpr std::size_t identity_photo_capacity = 1024;

struct identity_record {
    char name[32];
    char sex[32];
    char nation[32];
    char birth[32];
    char address[128];
    char id_number[64];
    char department[32];
    char expire_day[64];
    uint8_t photo[identity_photo_capacity];
    int32_t photo_length;
};

// Callers reach the slots through these offsets (handle + 1 + offset), so they are fixed.
static_assert(offsetof(identity_record, name) == 0);
static_assert(offsetof(identity_record, sex) == 32);
static_assert(offsetof(identity_record, nation) == 64);
static_assert(offsetof(identity_record, birth) == 96);
static_assert(offsetof(identity_record, address) == 128);
static_assert(offsetof(identity_record, id_number) == 256);
static_assert(offsetof(identity_record, department) == 320);
static_assert(offsetof(identity_record, expire_day) == 352);
static_assert(offsetof(identity_record, photo) == 416);
static_assert(offsetof(identity_record, photo_length) == 1440);
static_assert(sizeof(identity_record) == 1444);

// The same texts in UTF-8, each slot wide enough for its whole field (three bytes for each UCS-2
// character) and its NUL.
struct identity_utf8 {
    char name[46];
    char sex[32];
    char nation[32];
    char birth[25];
    char address[106];
    char id_number[55];
    char department[46];
    char expire_day[49];
};

// What one read leaves behind the identity handle: the record callers know, then the UTF-8 texts.
struct identity_read {
    identity_record record;
    identity_utf8 utf8;
};
// The handle names the record, which must therefore be where the read begins.
static_assert(std::is_standard_layout_v<identity_read> && offsetof(identity_read, record) == 0);

// The read an identity handle names.
inline identity_read& read_at(intptr_t id)
{
    return *reinterpret_cast<identity_read*>(id + 1);
}

// The record an identity handle names.
inline identity_record& record_at(intptr_t id)
{
    return read_at(id).record;
}

// Whether a character the code page cannot hold fails the decoding (the narrow functions' rule)
// or only leaves the narrow texts empty.
enum class narrow_texts { required, optional };

// Decodes the read command's answer into the read (cleared first): the eight texts converted from
// UCS-2LE to the user's default multibyte code page and to UTF-8, and the photo. Returns -1 for a
// short answer, a photo that does not fit, or (when the narrow texts are required) a character
// the code page cannot hold; otherwise 0.
int32_t decode_identity(std::span<const uint8_t> answer, identity_read& read, narrow_texts narrow);

// Replaces the spaces that end the NUL-terminated text in the slot by NULs.
void trim_trailing_spaces(std::span<char> slot);

}  // namespace korvel

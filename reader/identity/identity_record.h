// One identity-card read as the library keeps it between QX_start_i_d and QX_end_i_d: the card's
// texts in narrow slots and its raw photo. The identity handle is the record's address minus one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

// The record an identity handle names.
inline identity_record& record_at(intptr_t id)
{
    return *reinterpret_cast<identity_record*>(id + 1);
}

// Decodes the read command's answer into the record (cleared first): the eight texts converted
// from UCS-2LE to the user's default multibyte code page, and the photo. Returns -1 for a short
// answer, an unconvertible character or a photo that does not fit; otherwise the byte count of
// the last text converted (0 or more).
int32_t decode_identity_text(std::span<const uint8_t> answer, identity_record& record);

// Replaces the spaces that end the NUL-terminated text in the slot by NULs.
void trim_trailing_spaces(std::span<char> slot);

}  // namespace korvel

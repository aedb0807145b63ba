/* Orvane: the card-user interface on top of Korvel. A host opens a reader by port name, reads the
 * social-security card holder's data into a fixed record and closes the reader again.
 * Results: 0 = success, negative = failure; get_error_message turns a code into its GBK text.
 * Calls must not overlap, also not with calls on Korvel.
 */
#ifndef ORVANE_H
#define ORVANE_H

#include <stddef.h>
#include <stdint.h>

#ifndef KORVEL_CALL
#  if defined(_WIN32) && !defined(_WIN64)
#    define KORVEL_CALL __stdcall
#  else
#    define KORVEL_CALL
#  endif
#endif

#ifndef ORVANE_API
#  if defined(_WIN32)
#    define ORVANE_API
#  else
#    define ORVANE_API __attribute__((visibility("default")))
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct card_user_info {
    char slot1[33]; /* offset   0: field 1 of qx_tn_ReadCardInfo */
    char slot2[10]; /* offset  33: field 2 */
    char slot3[9];  /* offset  43: field 3 */
    char slot4[19]; /* offset  52: field 4 */
    char slot5[31]; /* offset  71: field 5 */
    char slot6[2];  /* offset 102: field 6, "1", "2" or the 2 bytes as received */
    char slot7[16]; /* offset 104: field 7 */
} card_user_info;   /* sizeof(card_user_info) == 120; no padding */
#pragma pack(pop)

/* The record crosses the library boundary: its layout is checked wherever the compiler can. */
#if defined(__cplusplus)
#  define ORVANE_LAYOUT(condition) static_assert(condition, "card_user_info layout")
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define ORVANE_LAYOUT(condition) _Static_assert(condition, "card_user_info layout")
#else
#  define ORVANE_LAYOUT(condition) extern int orvane_layout_unchecked
#endif
ORVANE_LAYOUT(offsetof(card_user_info, slot1) == 0);
ORVANE_LAYOUT(offsetof(card_user_info, slot2) == 33);
ORVANE_LAYOUT(offsetof(card_user_info, slot3) == 43);
ORVANE_LAYOUT(offsetof(card_user_info, slot4) == 52);
ORVANE_LAYOUT(offsetof(card_user_info, slot5) == 71);
ORVANE_LAYOUT(offsetof(card_user_info, slot6) == 102);
ORVANE_LAYOUT(offsetof(card_user_info, slot7) == 104);
ORVANE_LAYOUT(sizeof(card_user_info) == 120);
#undef ORVANE_LAYOUT

/* port_name: exactly "COM1".."COM9" (case-sensitive) or "USB"; opens at 115200 baud.
   -> reader handle (> 0) | -4 (unknown name, or the port cannot be opened) */
ORVANE_API int32_t KORVEL_CALL icc_reader_open(const char* port_name);

/* closes the handle; never reports a failure. -> 0 always */
ORVANE_API int32_t KORVEL_CALL icc_reader_close(int32_t handle);

/* [0xE7 via Korvel] info: one 120-byte record; on 0, slots 1..7 receive their texts up to and including the NUL
   (later bytes of a slot keep their old contents; a text that fills its slot is cut to leave room for the NUL);
   on failure the record is untouched and the code and a failure text are printed to standard output.
   unused: never read. status: NULL or an int32_t set to -1 on every call.
   -> 0 | -1 */
ORVANE_API int32_t KORVEL_CALL icc_reader_get_card_user_info(int32_t handle, const char* unused,
                                                             card_user_info* info, int32_t* status);

/* buffer: at least 19 bytes; receives the GBK message of code (codes not in the table: the message of -1).
   -> buffer */
ORVANE_API char* KORVEL_CALL get_error_message(int32_t code, char* buffer);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_H */

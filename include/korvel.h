/* Korvel: driver library for the desktop smart-card reader (serial port or USB HID).
 *
 * Every function is one framed command-and-answer exchange with the reader unless noted.
 * Results: 0 = success, negative = failure (see each line). Buffers are provided by the
 * caller and are not checked against a size: each line says how many bytes are written.
 * Calls must not overlap: one call at a time, from any thread.
 */
#ifndef KORVEL_H
#define KORVEL_H

#include <stdint.h>

#ifndef KORVEL_CALL
#  if defined(_WIN32) && !defined(_WIN64)
#    define KORVEL_CALL __stdcall
#  else
#    define KORVEL_CALL
#  endif
#endif

#ifndef KORVEL_API
#  if defined(_WIN32)
#    define KORVEL_API
#  else
#    define KORVEL_API __attribute__((visibility("default")))
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ----
   The values the functions below return, by name. Each function's line says which of them it can give;
   most fold every failure of the link, the frame or the reader into QX_RESULT_FAILED. */
#define QX_RESULT_OK 0
#define QX_RESULT_FAILED (-1)
#define QX_RESULT_VALUE_OUT_OF_RANGE (-2)     /* a terminal setting outside its kind's range */
#define QX_RESULT_CLOCK_OUT_OF_RANGE (-10)    /* a date or time value outside its range */
#define QX_RESULT_GLYPH_FILE_UNREADABLE (-35) /* chs16.fon cannot be read */
#define QX_RESULT_USB_ALREADY_CLOSED (-36)    /* closing a USB handle whose device is closed */
#define QX_RESULT_USB_UNAVAILABLE (-39)       /* no usable USB reader, or its handle is closed */
#define QX_RESULT_READ_BACK_DIFFERS (-129)    /* a memory card did not keep what was written */
#define QX_RESULT_LENGTH_OUT_OF_RANGE (-143)
#define QX_RESULT_ADDRESS_OUT_OF_RANGE (-144)

/* ---- Ports and version ---- */

/* [0x60 on serial ports] port 100..117: first USB reader (baud unused); any other n: serial COM(n+1) at baud.
   -> handle (serial > 0; USB port+80) | -1 (serial not opened/configured/no answer) | -39 (no usable USB reader) */
KORVEL_API int32_t KORVEL_CALL qx_init(int32_t port, uint32_t baud);

/* [0x60 as a check] device_name: system serial device name, e.g. \\.\COM3. -> handle | -1 */
KORVEL_API int32_t KORVEL_CALL QX_init_comm(const char* device_name, uint32_t baud);

/* -> 0 | -1 (not registered, close refused) | -36 (USB handle already closed) */
KORVEL_API int32_t KORVEL_CALL qx_exit(int32_t handle);

/* same as qx_exit. -> 0 | -1 | -36 */
KORVEL_API int32_t KORVEL_CALL QX_exit_comm(int32_t handle);

/* [0x60] version: 2n + 1 chars for an n-byte answer (4085 covers any answer); untouched on failure. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_getver(int32_t handle, char* version);

/* ---- Data conversion helpers ---- */

/* reads the first 2n chars of hex; bytes: n. -> n | 0 (n == 0, or a non-hex char among the 2n; bytes untouched) */
KORVEL_API int32_t KORVEL_CALL a_hex(const char* hex, uint8_t* bytes, uint32_t n);

/* hex: 2n chars, upper case, no NUL. -> 2n | 0 (n == 0) */
KORVEL_API int32_t KORVEL_CALL hex_a(const uint8_t* bytes, char* hex, uint32_t n);

/* ---- Reader control ---- */

/* [0x21] duration in the reader's unit. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_beep(int32_t handle, uint16_t duration);

/* [0x11] the reader's two LED control bytes, sent in order. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_ctlled(int32_t handle, uint8_t value1, uint8_t value2);

/* [0x40] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_reset(int32_t handle);

/* [0x41] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_config_card(int32_t handle, uint8_t card_mode);

/* [0x10] sends a speed code only (57600,38400,19200,14400,9600,4800,2400 -> 1..7, else 0); host port unchanged. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_set_baudrate(int32_t handle, uint32_t baud);

/* [0x29] data: length bytes (whole reply). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_srd_eeprom(int32_t handle, uint32_t offset, uint32_t length, uint8_t* data);

/* [0x29] hex: 2 * length + 1 chars. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_srd_eepromhex(int32_t handle, uint32_t offset, uint32_t length, char* hex);

/* [0x2A] data: length bytes, length <= 4088. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_swr_eeprom(int32_t handle, uint32_t offset, uint32_t length,
                                             const uint8_t* data);

/* [0x2A] hex: 2 * length chars, length <= 4088. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_swr_eepromhex(int32_t handle, uint32_t offset, uint32_t length,
                                                const char* hex);

/* [0x24] year 0..99, month 1..12, day 1..31, hour 0..23, minute 0..59, second 0..59. -> 0 | -1 | -10 (out of range, nothing sent) */
KORVEL_API int32_t KORVEL_CALL qx_setreadertime(int32_t handle, uint16_t year, uint16_t month, uint16_t day,
                                                uint16_t hour, uint16_t minute, uint16_t second);

/* [0x25] six uint16_t outs, same ranges. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_getreadertime(int32_t handle, uint16_t* year, uint16_t* month,
                                                uint16_t* day, uint16_t* hour, uint16_t* minute,
                                                uint16_t* second);

/* [0x58] data: length bytes; answer: whole reply; *answer_length = its byte count (low 8 bits). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_rf_sim(int32_t handle, uint8_t length, const uint8_t* data,
                                         uint8_t* answer_length, uint8_t* answer);

/* no frame, no answer: writes length/2 raw bytes converted from the first 22 hex chars of hex (all zero if they
   do not convert); length = count of hex chars, <= 25; on USB, length/2 must be a whole multiple of the report size, else -1. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_setID(int32_t handle, const char* hex, uint32_t length);

/* ---- M1 contactless cards ---- */

/* [0x42] tag_type: 2 bytes. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_request(int32_t handle, uint8_t mode, uint8_t* tag_type);

/* [0x43] param 0 in normal use; serial: whole reply (the 4-byte serial number, may be a uint32_t's address). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_anticoll(int32_t handle, uint8_t param, uint8_t* serial);

/* [0x44] serial sent least significant byte first (on little-endian hosts a uint32_t filled by qx_anticoll goes back unchanged);
   answer: whole reply. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_select(int32_t handle, uint32_t serial, uint8_t* answer);

/* [0x43] second cascade level, sends param + 1 (mod 256); serial: as qx_anticoll. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_anticoll2(int32_t handle, uint8_t param, uint8_t* serial);

/* [0x44] second cascade level; answer: whole reply. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_select2(int32_t handle, uint32_t serial, uint8_t* answer);

/* [0x42, 0x43, 0x44] request + anticollision + select; serial: 4 bytes (a shorter serial-number reply gives -1,
   no select sent). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_card(int32_t handle, uint8_t mode, uint8_t* serial);

/* [0x45] key: 6 bytes. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_load_key(int32_t handle, uint8_t mode, uint8_t sector, const uint8_t* key);

/* [0x45] key_hex: 12 hex chars. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_load_key_hex(int32_t handle, uint8_t mode, uint8_t sector,
                                               const char* key_hex);

/* [0x46] authenticates with the key loaded under (mode, sector). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_authentication(int32_t handle, uint8_t mode, uint8_t sector);

/* [0x4F] key: 6 bytes. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_authentication_pass(int32_t handle, uint8_t mode, uint8_t address,
                                                      const uint8_t* key);

/* [0x47] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_halt(int32_t handle);

/* [0x48] data: 16 bytes (whole reply). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_read(int32_t handle, uint8_t address, uint8_t* data);

/* [0x48] hex: 33 chars (32 + NUL); a reply other than 16 bytes gives -1, hex untouched. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_read_hex(int32_t handle, uint8_t address, char* hex);

/* [0x49] data: 16 bytes. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_write(int32_t handle, uint8_t address, const uint8_t* data);

/* [0x49] hex: 32 hex chars. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_write_hex(int32_t handle, uint8_t address, const char* hex);

/* [0x4A] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_initval(int32_t handle, uint8_t address, uint32_t value);

/* [0x4B] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_increment(int32_t handle, uint8_t address, uint32_t amount);

/* [0x4C] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_decrement(int32_t handle, uint8_t address, uint32_t amount);

/* [0x4D] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_readval(int32_t handle, uint8_t address, uint32_t* value);

/* [0x4E] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_valuebackup(int32_t handle, uint8_t value_address, uint8_t backup_address);

/* ---- Contactless CPU cards ---- */

/* [0x50] answer: whole reply less its first byte; *answer_length = reply length - 1. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_card_pro(int32_t handle, uint8_t* answer_length, uint8_t* answer);

/* [0x50] hex: 2 * *answer_length chars, no NUL (answers up to 128 bytes: 256 chars); on success only. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_card_prohex(int32_t handle, uint8_t* answer_length, char* hex);

/* [0x51] answer: whole reply. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_pro_reset(int32_t handle, uint8_t* answer_length, uint8_t* answer);

/* [0x51] hex: 2 * *answer_length + 1 chars (answers up to 128 bytes: 257). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_pro_resethex(int32_t handle, uint8_t* answer_length, char* hex);

/* [0x52] block: block_length bytes, sent after lead_byte; answer: whole reply. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_pro_commandsource(int32_t handle, uint8_t block_length,
                                                    const uint8_t* block, uint8_t* answer_length,
                                                    uint8_t* answer, uint8_t lead_byte);

/* [0x54] apdu: apdu_length bytes; answer: whole reply (response data, SW1, SW2). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_pro_commandlink(int32_t handle, uint8_t apdu_length, const uint8_t* apdu,
                                                  uint8_t* answer_length, uint8_t* answer, uint8_t lead_byte,
                                                  uint8_t frame_size);

/* [0x54] apdu_hex: 2 * apdu_length chars; answer_hex: 2 * *answer_length + 1 chars (at most 511). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_pro_commandlink_hex(int32_t handle, uint8_t apdu_length,
                                                      const char* apdu_hex, uint8_t* answer_length,
                                                      char* answer_hex, uint8_t lead_byte,
                                                      uint8_t frame_size);

/* ---- Contact CPU and SAM cards ---- */

/* [0x30] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_setcpu(int32_t handle, uint8_t card_choice);

/* [0x31] atr: whole reply (an ATR is at most 33 bytes); *protocol = 1 when the ATR announces T=1, else 0. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_cpureset(int32_t handle, uint8_t reset1, uint8_t reset2, uint8_t reset3,
                                           uint8_t* atr_length, uint8_t* atr, uint8_t* protocol);

/* [0x31] atr_hex: 2 * *atr_length + 1 chars (67 for a 33-byte ATR). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_cpureset_hex(int32_t handle, uint8_t reset1, uint8_t reset2, uint8_t reset3,
                                               uint8_t* atr_length, char* atr_hex, uint8_t* protocol);

/* [0x32] apdu: apdu_length bytes; response: whole reply (data, SW1, SW2); unused: ignored, pass 0. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_cpuapdu(int32_t handle, uint8_t selector, uint8_t apdu_length,
                                          const uint8_t* apdu, uint8_t* response_length, uint8_t* response,
                                          uint8_t unused);

/* [0x32] apdu_hex: 2 * apdu_length chars; response_hex: 2 * *response_length + 1 chars (at most 511). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_cpuapdu_hex(int32_t handle, uint8_t selector, uint8_t apdu_length,
                                              const char* apdu_hex, uint8_t* response_length,
                                              char* response_hex, uint8_t unused);

/* ---- SLE4442 cards ---- */

/* [0xA1] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_check_4442(int32_t handle);

/* [0xA3] data: length bytes (whole reply, cut to length; a shorter reply gives -1). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_read_4442(int32_t handle, uint8_t address, uint16_t length, uint8_t* data);

/* [0xA4] data: length bytes, 1..256 (other lengths: -1, nothing sent); verified by read-back.
   -> 0 | -1 | -129 (read-back failed or differs) */
KORVEL_API int32_t KORVEL_CALL qx_write_4442(int32_t handle, uint8_t address, uint16_t length,
                                             const uint8_t* data);

/* [0xA7] psc: 3 bytes. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_readpass_sle4442(int32_t handle, uint8_t* psc);

/* [0xA7] -> remaining tries 0..8 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_readcount_sle4442(int32_t handle);

/* [0xA9] psc: 3 bytes. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_checkpass_sle4442(int32_t handle, const uint8_t* psc);

/* [0xA8] new_psc: 3 bytes; verified by read-back. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_changepass_sle4442(int32_t handle, const uint8_t* new_psc);

/* [0xA5] data: the reply as the reader sends it, at most length bytes (the protection area is 32 bytes). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_readprotection(int32_t handle, uint8_t offset, uint8_t length,
                                                 uint8_t* data);

/* [0xA6] data: length bytes, the main-memory bytes to lock; verified against main memory. -> 0 | -1 | -129 */
KORVEL_API int32_t KORVEL_CALL qx_writeprotection(int32_t handle, uint8_t offset, uint8_t length,
                                                  const uint8_t* data);

/* [0xA6] hex: 2 * length chars, length <= 32 (above: -1, nothing sent). -> 0 | -1 | -129 */
KORVEL_API int32_t KORVEL_CALL qx_writeprotection_hex(int32_t handle, uint8_t offset, uint8_t length,
                                                      const char* hex);

/* [0xA5] hex: 2 * length chars, no NUL, length <= 32; always written ("0" chars after a failure), except that a
   length above 32 gives -1 with nothing sent or written. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_readprotection_hex(int32_t handle, uint8_t offset, uint8_t length,
                                                     char* hex);

/* [0xA9] psc_hex: 6 hex chars. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_checkpass_4442hex(int32_t handle, const char* psc_hex);

/* [0xA8] new_psc_hex: 6 hex chars. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_changepass_4442hex(int32_t handle, const char* new_psc_hex);

/* [0xA7] psc_hex: 6 chars, no NUL; always written ("000000" after a failure). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_readpass_4442hex(int32_t handle, char* psc_hex);

/* ---- SLE4428 cards ---- */
/* Range rules, checked before anything is sent: address outside 0..1023 gives -144; length below 1,
   or address + length above 1024, gives -143. */

/* [0x91] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_check_4428(int32_t handle);

/* [0x93] data: length bytes (whole reply, cut to length; a shorter reply gives -1). -> 0 | -1 | -143 | -144 */
KORVEL_API int32_t KORVEL_CALL qx_read_4428(int32_t handle, int16_t address, int16_t length, uint8_t* data);

/* [0x94 per 1000-byte chunk] data: length bytes; verified by read-back. -> 0 | -1 | -143 | -144 */
KORVEL_API int32_t KORVEL_CALL qx_write_4428(int32_t handle, int16_t address, int16_t length,
                                             const uint8_t* data);

/* [0x94 per 200-byte chunk, protection set] data: length bytes; verified by read-back. -> 0 | -1 | -143 | -144 */
KORVEL_API int32_t KORVEL_CALL qx_writewithprotection(int32_t handle, int16_t address, int16_t length,
                                                      const uint8_t* data);

/* [0x93 twice] out: 2 * length bytes (the data, then the protection bytes); untouched on failure, a protection
   reply shorter than length included. -> 0 | -1 | -143 | -144 */
KORVEL_API int32_t KORVEL_CALL qx_readwithprotection(int32_t handle, int16_t address, int16_t length,
                                                     uint8_t* out);

/* [0x95] -> remaining tries 0..8 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_readcount_sle4428(int32_t handle);

/* [0x97] psc: 2 bytes. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_checkpass_sle4428(int32_t handle, const uint8_t* psc);

/* [0x96] new_psc: 2 bytes; verified at addresses 1022..1023. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_changepass_sle4428(int32_t handle, const uint8_t* new_psc);

/* [0x94] hex: 2 * length chars. -> 0 | -1 | -143 | -144 */
KORVEL_API int32_t KORVEL_CALL qx_writewithprotection_hex(int32_t handle, int16_t address, int16_t length,
                                                          const char* hex);

/* [0x93 twice] hex: 4 * length chars, no NUL; always written when 1 <= length <= 1024 ("0" chars after a failure).
   -> 0 | -1 | -143 | -144 */
KORVEL_API int32_t KORVEL_CALL qx_readwithprotection_hex(int32_t handle, int16_t address, int16_t length,
                                                         char* hex);

/* [0x97] psc_hex: 4 hex chars. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_checkpass_4428hex(int32_t handle, const char* psc_hex);

/* [0x96] new_psc_hex: 4 hex chars. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_changepass_4428hex(int32_t handle, const char* new_psc_hex);

/* ---- AT24Cxx cards ---- */
/* Checks before anything is sent: the 24 pair (AT24C01..AT24C16) refuses a length below 1 (-143). The 64 pair,
   in this order: handle <= 0 gives -39; address outside 0..8191 gives -144; length below 1 or address + length
   above 8192 gives -143. The text twins refuse a length below 1 (-143) before any other check. Reads and writes
   go in chunks of at most 1000 bytes; writes are verified by read-back. */

/* [0x81] all six check functions are the same operation. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_check_24c01(int32_t handle);
KORVEL_API int32_t KORVEL_CALL qx_check_24c02(int32_t handle);
KORVEL_API int32_t KORVEL_CALL qx_check_24c04(int32_t handle);
KORVEL_API int32_t KORVEL_CALL qx_check_24c08(int32_t handle);
KORVEL_API int32_t KORVEL_CALL qx_check_24c16(int32_t handle);
KORVEL_API int32_t KORVEL_CALL qx_check_24c64(int32_t handle);

/* [0x83 per chunk] data: length bytes; a chunk whose reply is shorter than the chunk fails (-1). -> 0 | -1 | -143 */
KORVEL_API int32_t KORVEL_CALL qx_read24(int32_t handle, int16_t address, int16_t length, uint8_t* data);

/* [0x84 per chunk] data: length bytes, 1..2048 (the read-back holds 2048; other lengths: -143). -> 0 | -1 | -143 */
KORVEL_API int32_t KORVEL_CALL qx_write24(int32_t handle, int16_t address, int16_t length,
                                          const uint8_t* data);

/* [0x84] hex: 2 * length chars, length 1..2048 (checked before the text is read). -> 0 | -1 | -143 */
KORVEL_API int32_t KORVEL_CALL qx_write24_hex(int32_t handle, int16_t address, int16_t length,
                                              const char* hex);

/* [0x85 per chunk] data: length bytes; a chunk whose reply is shorter than the chunk fails (-1).
   -> 0 | -1 | -39 | -143 | -144 */
KORVEL_API int32_t KORVEL_CALL qx_read64(int32_t handle, int16_t address, int16_t length, uint8_t* data);

/* [0x86 per chunk] data: length bytes. -> 0 | -1 | -39 | -143 | -144 */
KORVEL_API int32_t KORVEL_CALL qx_write64(int32_t handle, int16_t address, int16_t length,
                                          const uint8_t* data);

/* [0x86] hex: 2 * length chars (the checks of qx_write64 come before the text is read). -> 0 | -1 | -39 | -143 | -144 */
KORVEL_API int32_t KORVEL_CALL qx_write64_hex(int32_t handle, int16_t address, int16_t length,
                                              const char* hex);

/* ---- Magnetic stripe and PIN pad ---- */

/* [0x36] waits up to wait_seconds (low byte, 0..255) for a swipe; track1..3: 255 bytes each, no NUL;
   *trackN_length = 0..255. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_readmagcardall(int32_t handle, uint32_t wait_seconds, uint8_t* track1,
                                                 uint32_t* track1_length, uint8_t* track2,
                                                 uint32_t* track2_length, uint8_t* track3,
                                                 uint32_t* track3_length);

/* [0x38] waits up to wait_seconds (low byte) for a PIN entry; pin: 255 bytes, no NUL; *pin_length = byte count.
   -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_getinputpass(int32_t handle, uint32_t wait_seconds, uint8_t* pin_length,
                                               uint8_t* pin);

/* ---- LCD display ---- */

/* [0x12] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_lcdinit(int32_t handle);

/* [0x13] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_ctlbacklight(int32_t handle, uint8_t value);

/* [0x14] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_lcdclrscrn(int32_t handle, uint8_t value);

/* [0x15] one character rendered by the reader. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_dispsingle(int32_t handle, uint8_t row, uint8_t position,
                                             uint8_t character);

/* [0x15 per byte] text: NUL-terminated, length taken modulo 256. -> 0 | -1 (stops at the first failing byte) */
KORVEL_API int32_t KORVEL_CALL qx_dispsingleinfo(int32_t handle, uint8_t row, uint8_t position,
                                                 const char* text);

/* [0x17] text: GB2312, count characters (1 byte for 32..126, else 2), count <= 127; reads chs16.fon from the
   current directory. -> 0 | -1 | -35 (glyph file unreadable, nothing sent) */
KORVEL_API int32_t KORVEL_CALL qx_dispinfo(int32_t handle, uint8_t row, uint8_t position, uint8_t count,
                                           const char* text);

/* ---- Terminal settings ---- */

/* [0xF0] number_hex: 4 hex chars. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_tn_setReaderNum(int32_t handle, const char* number_hex);

/* [0xF1] number_hex: 5 chars (4 + NUL). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_tn_getReaderNum(int32_t handle, char* number_hex);

/* [0xF2] kind 0: value 1..23; kind 1: 1..59; kind 2: 1..30; other kinds: any; low bytes sent.
   -> 0 | -1 | -2 (out of range, nothing sent) */
KORVEL_API int32_t KORVEL_CALL qx_tn_setStatusDate(int32_t handle, int32_t kind, int32_t value);

/* [0xF3] kind_text, value_text: 4 chars each (decimal 0..255 + NUL). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_tn_getStatusDate(int32_t handle, char* kind_text, char* value_text);

/* [0xF4] the low byte of count is sent. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_tn_setLinkTimes(int32_t handle, uint32_t count);

/* [0xF5] count_text: 4 chars (decimal + NUL). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_tn_getLinkTimes(int32_t handle, char* count_text);

/* [0xF6] datetime_hex: 14 hex chars (7 bytes). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_tn_setDateTimes(int32_t handle, const char* datetime_hex);

/* [0xF7] datetime_hex: 15 chars (14 + NUL). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_tn_getDateTimes(int32_t handle, char* datetime_hex);

/* [0xF8] two NUL-terminated texts; each length is taken modulo 256 (up to 255 characters sent). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_tn_setIP(int32_t handle, const char* first_text, const char* second_text);

/* [0xF9] first_length_text, second_length_text: 4 chars each (decimal + NUL); first_text, second_text: 255 bytes
   each, raw, no NUL (their lengths are the decimal values). -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_tn_getIP(int32_t handle, char* first_length_text, char* first_text,
                                           char* second_length_text, char* second_text);

/* ---- Contact memory card type and power ---- */

/* [0x90 for 4, 0xA0 for 16, 0x80 for 64 or 192, nothing for other values] card_type: 4 SLE4428, 16 SLE4442,
   64 or 192 AT24Cxx, any other value contact CPU; one library-wide value (12 at load). -> 0 always */
KORVEL_API int32_t KORVEL_CALL qx_inittype(int32_t handle, uint8_t card_type);

/* [0x92 / 0xA2 / 0x82 after type 4 / 16 / 64 or 192; otherwise 0x31 with 03 01 03] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_down(int32_t handle);

/* ---- Identity card read and text record ---- */

/* [0x53] -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL QX_find_i_d(int32_t handle);

/* [0x53, then 0x01, retried once] -> identity handle (never -1) | -1; the record lives until QX_end_i_d */
KORVEL_API intptr_t KORVEL_CALL QX_start_i_d(int32_t handle);

/* Text queries: pointer to a NUL-terminated text inside the record, valid until QX_end_i_d; they never fail.
   The number after each is the slot width, which bounds the text including its NUL. */
KORVEL_API const char* KORVEL_CALL QX_i_d_query_name(intptr_t id);       /* 32 */
KORVEL_API const char* KORVEL_CALL QX_i_d_query_sex(intptr_t id);        /* 32 */
KORVEL_API const char* KORVEL_CALL QX_i_d_query_nation(intptr_t id);     /* 32 */
KORVEL_API const char* KORVEL_CALL QX_i_d_query_birth(intptr_t id);      /* 32 */
KORVEL_API const char* KORVEL_CALL QX_i_d_query_address(intptr_t id);    /* 128 */
KORVEL_API const char* KORVEL_CALL QX_i_d_query_id_number(intptr_t id);  /* 64 */
KORVEL_API const char* KORVEL_CALL QX_i_d_query_department(intptr_t id); /* 32 */
KORVEL_API const char* KORVEL_CALL QX_i_d_query_expire_day(intptr_t id); /* 64 */

/* _2 twins: copy the same text with its NUL into buffer, which holds at least the slot width given. -> 0 always */
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_name_2(intptr_t id, char* buffer);       /* 32 */
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_sex_2(intptr_t id, char* buffer);        /* 32 */
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_nation_2(intptr_t id, char* buffer);     /* 32 */
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_birth_2(intptr_t id, char* buffer);      /* 32 */
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_address_2(intptr_t id, char* buffer);    /* 128 */
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_id_number_2(intptr_t id, char* buffer);  /* 64 */
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_department_2(intptr_t id, char* buffer); /* 32 */
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_expire_day_2(intptr_t id, char* buffer); /* 64 */

/* frees the record; the identity handle and every pointer obtained from it become invalid. No result. */
KORVEL_API void KORVEL_CALL QX_end_i_d(intptr_t id);

/* ---- Identity card photo ----
   The conversion to a bitmap runs an outside decoder library, loaded by name for each conversion
   through the system's library search: wltrs.dll on Windows (LoadLibraryA), libwltrs.so elsewhere
   (dlopen: LD_LIBRARY_PATH, the ld.so cache, the system library folders). It exports
       int KORVEL_CALL GetBmp(const char *photo_file, int one);
   which is called with "~tmp.wlt" and 1 and returns 1 after writing the bitmap to "~tmp.bmp". Both
   files lie in the current directory, so conversions must not overlap there. Files left under these
   names are removed before the photo file is written, and both are removed when the conversion ends
   (after a -1 from QX_i_d_query_photo_bmp_buffer they stay until the next conversion). */

/* pointer to the P raw photo bytes inside the record (P = QX_i_d_query_photo_len, <= 1024), valid until QX_end_i_d */
KORVEL_API const uint8_t* KORVEL_CALL QX_i_d_query_photo(intptr_t id);

/* -> P, 0..1024 */
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_photo_len(intptr_t id);

/* photo: P bytes (1024 covers any record). -> 0 always */
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_photo_2(intptr_t id, uint8_t* photo);

/* decodes the photo into a bitmap file at bmp_path (replaced); uses temporary files in the current directory.
   -> 0 (also when the decoder is missing or fails: then no file is written) | -1 (temporary file not creatable,
   or the bitmap cannot be written to bmp_path) */
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_photo_file(intptr_t id, const char* bmp_path);

/* bmp: *size bytes; in: *size = capacity, out: *size = bitmap length. -> 0 (decoder missing or failing: 0 with
   bmp and *size unchanged) | -1 (capacity below the bitmap's length, *size unchanged; or bitmap unreadable) */
KORVEL_API int32_t KORVEL_CALL QX_i_d_query_photo_bmp_buffer(intptr_t id, uint8_t* bmp, uint32_t* size);

/* ---- Social-security card information ---- */

/* [0xE7] field1..field8: 33, 10, 9, 19, 31, 2, 16, 15 chars. Fields 1..7 are copied at full width; field 6 is
   "1", "2" or the 2 bytes as received; field 8 is 14 hex digits + NUL. All written on 0, none on -1. -> 0 | -1 */
KORVEL_API int32_t KORVEL_CALL qx_tn_ReadCardInfo(int32_t handle, char* field1, char* field2, char* field3,
                                                  char* field4, char* field5, char* field6, char* field7,
                                                  char* field8);

/* ---- Reasons (extension) ----
   Every exchange with the reader leaves its outcome with its handle, until the handle's next exchange;
   these functions read it and never change it, nor any other function's result. A handle that is not
   open (never opened, closed, or a USB handle whose device is closed) reports QX_REASON_NOT_OPEN.
   Texts are ASCII. Text functions: text receives at most capacity - 1 characters and a NUL (nothing
   when capacity is 0; text may then be NULL); they return the whole text's length without its NUL,
   so a caller can size its buffer. */

/* Reason kinds */
#define QX_REASON_OK 0               /* the last exchange succeeded, or the handle has made none */
#define QX_REASON_NOT_OPEN 1         /* the handle is not open: nothing was sent */
#define QX_REASON_COMMAND_TOO_LONG 2 /* the command's data do not fit in a frame: nothing was sent */
#define QX_REASON_WRITE_FAILED 3     /* the port refused the command, or took none of it in time */
#define QX_REASON_NO_ANSWER 4        /* no whole answer within the time-out; see qx_last_received */
#define QX_REASON_MALFORMED_ANSWER 5 /* no lead-in, a bad length field, or a character that is not hex */
#define QX_REASON_BAD_CHECK_BYTE 6   /* the answer's check byte does not match its contents */
#define QX_REASON_READER_STATUS 7    /* the reader answered with a status other than 0 */
#define QX_REASON_DEVICE_GONE 8      /* a read failed: the device is gone or its line is broken */

/* -> the reason kind of the handle's last exchange (QX_REASON_...) */
KORVEL_API int32_t KORVEL_CALL qx_last_reason(int32_t handle);

/* -> the status byte (0..255) of the last exchange's answer (0 when it succeeded) | -1 (no valid answer came) */
KORVEL_API int32_t KORVEL_CALL qx_last_reader_status(int32_t handle);

/* -> the system's error number of the last exchange's failed write or read (errno; GetLastError on Windows),
   0 when the system reported none */
KORVEL_API int32_t KORVEL_CALL qx_last_system_error(int32_t handle);

/* -> the characters that had come back when the last exchange ended (the whole answer frame on success) */
KORVEL_API int32_t KORVEL_CALL qx_last_received(int32_t handle);

/* a short English text of the last exchange's outcome: the kind, the command, and the status's meaning for
   that command's family, the characters received or the system's message where they apply.
   -> the text's length */
KORVEL_API int32_t KORVEL_CALL qx_last_reason_text(int32_t handle, char* text, uint32_t capacity);

/* The last open that failed, whatever the handle (qx_init, QX_init_comm); a later failure replaces it, a
   successful open leaves it. Empty texts and 0 before any failure. */

/* the device tried: a serial device path or name, or "USB". -> the text's length */
KORVEL_API int32_t KORVEL_CALL qx_last_open_device(char* text, uint32_t capacity);

/* why it did not open, in English: the system's message, or the reader's silence on a port that opened.
   -> the text's length */
KORVEL_API int32_t KORVEL_CALL qx_last_open_message(char* text, uint32_t capacity);

/* -> the system's error number of the last failed open (errno; GetLastError on Windows), 0 when none */
KORVEL_API int32_t KORVEL_CALL qx_last_open_system_error(void);

/* ---- Identity card texts as UTF-8 (extension) ----
   The card's texts as they are on the card, in UTF-8 whatever the code page, and the fixed sex and nation
   names in UTF-8. Trailing spaces are left out, nothing is cut to a slot width.
   They work on the identity handles of QX_start_i_d and of qx_start_i_d_utf8. Text functions return the
   whole text's length in bytes without its NUL, and write as the reason texts do (at most capacity - 1
   bytes and a NUL, never half a character). */

/* [0x53, then 0x01, retried once] as QX_start_i_d, but a character the code page cannot hold does not fail
   the read: the narrow queries then give empty texts, the UTF-8 ones the card's text.
   -> identity handle (never -1) | -1; the record lives until QX_end_i_d */
KORVEL_API intptr_t KORVEL_CALL qx_start_i_d_utf8(int32_t handle);

KORVEL_API int32_t KORVEL_CALL qx_i_d_query_name_utf8(intptr_t id, char* text, uint32_t capacity);
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_sex_utf8(intptr_t id, char* text, uint32_t capacity);
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_nation_utf8(intptr_t id, char* text, uint32_t capacity);
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_birth_utf8(intptr_t id, char* text, uint32_t capacity);
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_address_utf8(intptr_t id, char* text, uint32_t capacity);
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_id_number_utf8(intptr_t id, char* text, uint32_t capacity);
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_department_utf8(intptr_t id, char* text, uint32_t capacity);
KORVEL_API int32_t KORVEL_CALL qx_i_d_query_expire_day_utf8(intptr_t id, char* text, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* KORVEL_H */

// Korvel.cs: the Korvel reader library and its Orvane adapter for C# (.NET Framework, Mono, .NET).
//
// KorvelNative and OrvaneNative declare every exported function with its exact parameter types:
// int/uint/short/ushort/byte for the C integers, IntPtr for the identity handle and for pointers
// the library returns, byte[] for binary buffers and for every text the library writes (GBK where
// it comes from a card: decode it with Gbk; UTF-8 from the _utf8 functions), string for hex texts
// and names passed in, out/ref for single values written back. Buffers are never checked against a
// size by the library: each comment says how many bytes a call writes. KorvelReader and
// CardUserReader wrap the common calls: they take int for the narrow C integers and refuse a value
// the C type cannot hold (ArgumentOutOfRangeException, nothing sent), size the buffers, and turn a
// failure into a KorvelException (or one of its kinds) with the function, the code, the reader's
// status and the library's reason.
//
// Windows: stdcall (64-bit runtimes ignore it), Korvel.dll and Orvane.dll. Linux: compile with
// -define:KORVEL_CDECL; the libraries are loaded by their versioned names, libkorvel.so.1 and
// liborvane.so.1, which the runtime package installs (the unversioned names come only with -dev).
// Calls must not overlap: one call at a time, from any thread.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Korvel
{
    public static class KorvelNative
    {
#if KORVEL_CDECL
        public const string KorvelLibrary = "libkorvel.so.1";
        public const CallingConvention Convention = CallingConvention.Cdecl;
#else
        public const string KorvelLibrary = "Korvel.dll";
        public const CallingConvention Convention = CallingConvention.StdCall;
#endif

        // ---- Ports and version ----

        // [0x60 on serial ports] port 100..117: first USB reader (baud unused); any other n: serial COM(n+1) at
        // baud. -> handle (serial > 0; USB port+80) | -1 (serial not opened/configured/no answer) | -39 (no
        // usable USB reader)
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_init(int port, uint baud);

        // [0x60 as a check] device_name: system serial device name, e.g. \\.\COM3. -> handle | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_init_comm(string deviceName, uint baud);

        // -> 0 | -1 (not registered, close refused) | -36 (USB handle already closed)
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_exit(int handle);

        // same as qx_exit. -> 0 | -1 | -36
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_exit_comm(int handle);

        // [0x60] version: 2n + 1 chars for an n-byte answer (4085 covers any answer); untouched on failure.
        // -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_getver(int handle, byte[] version);

        // ---- Data conversion helpers ----

        // reads the first 2n chars of hex; bytes: n. -> n | 0 (n == 0, or a non-hex char among the 2n; bytes
        // untouched)
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int a_hex(string hex, byte[] bytes, uint n);

        // hex: 2n chars, upper case, no NUL. -> 2n | 0 (n == 0)
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int hex_a(byte[] bytes, byte[] hex, uint n);

        // ---- Reader control ----

        // [0x21] duration in the reader's unit. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_beep(int handle, ushort duration);

        // [0x11] the reader's two LED control bytes, sent in order. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_ctlled(int handle, byte value1, byte value2);

        // [0x40] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_reset(int handle);

        // [0x41] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_config_card(int handle, byte cardMode);

        // [0x10] sends a speed code only (57600,38400,19200,14400,9600,4800,2400 -> 1..7, else 0); host port
        // unchanged. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_set_baudrate(int handle, uint baud);

        // [0x29] data: length bytes (whole reply). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_srd_eeprom(int handle, uint offset, uint length, byte[] data);

        // [0x29] hex: 2 * length + 1 chars. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_srd_eepromhex(int handle, uint offset, uint length, byte[] hex);

        // [0x2A] data: length bytes, length <= 4088. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_swr_eeprom(int handle, uint offset, uint length, byte[] data);

        // [0x2A] hex: 2 * length chars, length <= 4088. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_swr_eepromhex(int handle, uint offset, uint length, string hex);

        // [0x24] year 0..99, month 1..12, day 1..31, hour 0..23, minute 0..59, second 0..59. -> 0 | -1 | -10
        // (out of range, nothing sent)
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_setreadertime(int handle, ushort year, ushort month, ushort day,
            ushort hour, ushort minute, ushort second);

        // [0x25] six uint16_t outs, same ranges. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_getreadertime(int handle, out ushort year, out ushort month,
            out ushort day, out ushort hour, out ushort minute, out ushort second);

        // [0x58] data: length bytes; answer: whole reply; *answer_length = its byte count (low 8 bits).
        // -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_rf_sim(int handle, byte length, byte[] data, out byte answerLength,
            byte[] answer);

        // no frame, no answer: writes length/2 raw bytes converted from the first 22 hex chars of hex (all zero
        // if they do not convert); length = count of hex chars, <= 25; on USB, length/2 must be a whole multiple
        // of the report size, else -1. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_setID(int handle, string hex, uint length);

        // ---- M1 contactless cards ----

        // [0x42] tag_type: 2 bytes. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_request(int handle, byte mode, byte[] tagType);

        // [0x43] param 0 in normal use; serial: whole reply (the 4-byte serial number, may be a uint32_t's
        // address). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_anticoll(int handle, byte param, byte[] serial);

        // [0x44] serial sent least significant byte first (on little-endian hosts a uint32_t filled by
        // qx_anticoll goes back unchanged); answer: whole reply. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_select(int handle, uint serial, byte[] answer);

        // [0x43] second cascade level, sends param + 1 (mod 256); serial: as qx_anticoll. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_anticoll2(int handle, byte param, byte[] serial);

        // [0x44] second cascade level; answer: whole reply. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_select2(int handle, uint serial, byte[] answer);

        // [0x42, 0x43, 0x44] request + anticollision + select; serial: 4 bytes. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_card(int handle, byte mode, byte[] serial);

        // [0x45] key: 6 bytes. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_load_key(int handle, byte mode, byte sector, byte[] key);

        // [0x45] key_hex: 12 hex chars. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_load_key_hex(int handle, byte mode, byte sector, string keyHex);

        // [0x46] authenticates with the key loaded under (mode, sector). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_authentication(int handle, byte mode, byte sector);

        // [0x4F] key: 6 bytes. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_authentication_pass(int handle, byte mode, byte address, byte[] key);

        // [0x47] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_halt(int handle);

        // [0x48] data: 16 bytes (whole reply). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_read(int handle, byte address, byte[] data);

        // [0x48] hex: 33 chars (32 + NUL). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_read_hex(int handle, byte address, byte[] hex);

        // [0x49] data: 16 bytes. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_write(int handle, byte address, byte[] data);

        // [0x49] hex: 32 hex chars. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_write_hex(int handle, byte address, string hex);

        // [0x4A] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_initval(int handle, byte address, uint value);

        // [0x4B] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_increment(int handle, byte address, uint amount);

        // [0x4C] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_decrement(int handle, byte address, uint amount);

        // [0x4D] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_readval(int handle, byte address, out uint value);

        // [0x4E] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_valuebackup(int handle, byte valueAddress, byte backupAddress);

        // ---- Contactless CPU cards ----

        // [0x50] answer: whole reply less its first byte; *answer_length = reply length - 1. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_card_pro(int handle, out byte answerLength, byte[] answer);

        // [0x50] hex: 2 * *answer_length chars, no NUL (answers up to 128 bytes: 256 chars); on success only.
        // -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_card_prohex(int handle, out byte answerLength, byte[] hex);

        // [0x51] answer: whole reply. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_pro_reset(int handle, out byte answerLength, byte[] answer);

        // [0x51] hex: 2 * *answer_length + 1 chars (answers up to 128 bytes: 257). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_pro_resethex(int handle, out byte answerLength, byte[] hex);

        // [0x52] block: block_length bytes, sent after lead_byte; answer: whole reply. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_pro_commandsource(int handle, byte blockLength, byte[] block,
            out byte answerLength, byte[] answer, byte leadByte);

        // [0x54] apdu: apdu_length bytes; answer: whole reply (response data, SW1, SW2). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_pro_commandlink(int handle, byte apduLength, byte[] apdu,
            out byte answerLength, byte[] answer, byte leadByte, byte frameSize);

        // [0x54] apdu_hex: 2 * apdu_length chars; answer_hex: 2 * *answer_length + 1 chars (at most 511).
        // -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_pro_commandlink_hex(int handle, byte apduLength, string apduHex,
            out byte answerLength, byte[] answerHex, byte leadByte, byte frameSize);

        // ---- Contact CPU and SAM cards ----

        // [0x30] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_setcpu(int handle, byte cardChoice);

        // [0x31] atr: whole reply (an ATR is at most 33 bytes); *protocol = 1 when the ATR announces T=1, else
        // 0. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_cpureset(int handle, byte reset1, byte reset2, byte reset3,
            out byte atrLength, byte[] atr, out byte protocol);

        // [0x31] atr_hex: 2 * *atr_length + 1 chars (67 for a 33-byte ATR). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_cpureset_hex(int handle, byte reset1, byte reset2, byte reset3,
            out byte atrLength, byte[] atrHex, out byte protocol);

        // [0x32] apdu: apdu_length bytes; response: whole reply (data, SW1, SW2); unused: ignored, pass 0.
        // -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_cpuapdu(int handle, byte selector, byte apduLength, byte[] apdu,
            out byte responseLength, byte[] response, byte unused);

        // [0x32] apdu_hex: 2 * apdu_length chars; response_hex: 2 * *response_length + 1 chars (at most 511).
        // -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_cpuapdu_hex(int handle, byte selector, byte apduLength, string apduHex,
            out byte responseLength, byte[] responseHex, byte unused);

        // ---- SLE4442 cards ----

        // [0xA1] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_check_4442(int handle);

        // [0xA3] data: length bytes (whole reply, cut to length; a shorter reply gives -1). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_read_4442(int handle, byte address, ushort length, byte[] data);

        // [0xA4] data: length bytes, 1..256 (other lengths: -1, nothing sent); verified by read-back.
        // -> 0 | -1 | -129 (read-back failed or differs)
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_write_4442(int handle, byte address, ushort length, byte[] data);

        // [0xA7] psc: 3 bytes. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_readpass_sle4442(int handle, byte[] psc);

        // [0xA7] -> remaining tries 0..8 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_readcount_sle4442(int handle);

        // [0xA9] psc: 3 bytes. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_checkpass_sle4442(int handle, byte[] psc);

        // [0xA8] new_psc: 3 bytes; verified by read-back. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_changepass_sle4442(int handle, byte[] newPsc);

        // [0xA5] data: the reply as the reader sends it, at most length bytes (the protection area is 32 bytes).
        // -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_readprotection(int handle, byte offset, byte length, byte[] data);

        // [0xA6] data: length bytes, the main-memory bytes to lock; verified against main memory.
        // -> 0 | -1 | -129
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_writeprotection(int handle, byte offset, byte length, byte[] data);

        // [0xA6] hex: 2 * length chars, length <= 32 (above: -1, nothing sent). -> 0 | -1 | -129
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_writeprotection_hex(int handle, byte offset, byte length, string hex);

        // [0xA5] hex: 2 * length chars, no NUL, length <= 32; always written ("0" chars after a failure), except
        // that a length above 32 gives -1 with nothing sent or written. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_readprotection_hex(int handle, byte offset, byte length, byte[] hex);

        // [0xA9] psc_hex: 6 hex chars. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_checkpass_4442hex(int handle, string pscHex);

        // [0xA8] new_psc_hex: 6 hex chars. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_changepass_4442hex(int handle, string newPscHex);

        // [0xA7] psc_hex: 6 chars, no NUL; always written ("000000" after a failure). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_readpass_4442hex(int handle, byte[] pscHex);

        // ---- SLE4428 cards ----

        // Range rules, checked before anything is sent: address outside 0..1023 gives -144; length below 1, or
        // address + length above 1024, gives -143.

        // [0x91] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_check_4428(int handle);

        // [0x93] data: length bytes (whole reply, cut to length; a shorter reply gives -1).
        // -> 0 | -1 | -143 | -144
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_read_4428(int handle, short address, short length, byte[] data);

        // [0x94 per 1000-byte chunk] data: length bytes; verified by read-back. -> 0 | -1 | -143 | -144
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_write_4428(int handle, short address, short length, byte[] data);

        // [0x94 per 200-byte chunk, protection set] data: length bytes; verified by read-back.
        // -> 0 | -1 | -143 | -144
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_writewithprotection(int handle, short address, short length, byte[] data);

        // [0x93 twice] out: 2 * length bytes (the data, then the protection bytes); untouched on failure, a
        // protection reply shorter than length included. -> 0 | -1 | -143 | -144
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_readwithprotection(int handle, short address, short length, byte[] outData);

        // [0x95] -> remaining tries 0..8 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_readcount_sle4428(int handle);

        // [0x97] psc: 2 bytes. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_checkpass_sle4428(int handle, byte[] psc);

        // [0x96] new_psc: 2 bytes; verified at addresses 1022..1023. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_changepass_sle4428(int handle, byte[] newPsc);

        // [0x94] hex: 2 * length chars. -> 0 | -1 | -143 | -144
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_writewithprotection_hex(int handle, short address, short length, string hex);

        // [0x93 twice] hex: 4 * length chars, no NUL; always written when 1 <= length <= 1024 ("0" chars after a
        // failure). -> 0 | -1 | -143 | -144
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_readwithprotection_hex(int handle, short address, short length, byte[] hex);

        // [0x97] psc_hex: 4 hex chars. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_checkpass_4428hex(int handle, string pscHex);

        // [0x96] new_psc_hex: 4 hex chars. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_changepass_4428hex(int handle, string newPscHex);

        // ---- AT24Cxx cards ----

        // Checks before anything is sent: the 24 pair (AT24C01..AT24C16) refuses a length below 1 (-143). The 64
        // pair, in this order: handle <= 0 gives -39; address outside 0..8191 gives -144; length below 1 or
        // address + length above 8192 gives -143. Reads and writes go in chunks of at most 1000 bytes; writes
        // are verified by read-back.

        // [0x81] all six check functions are the same operation. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_check_24c01(int handle);
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_check_24c02(int handle);
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_check_24c04(int handle);
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_check_24c08(int handle);
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_check_24c16(int handle);
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_check_24c64(int handle);

        // [0x83 per chunk] data: length bytes; a chunk whose reply is shorter than the chunk fails (-1).
        // -> 0 | -1 | -143
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_read24(int handle, short address, short length, byte[] data);

        // [0x84 per chunk] data: length bytes, 1..2048 (the read-back holds 2048; other lengths: -143).
        // -> 0 | -1 | -143
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_write24(int handle, short address, short length, byte[] data);

        // [0x84] hex: 2 * length chars, length 1..2048 (checked before the text is read). -> 0 | -1 | -143
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_write24_hex(int handle, short address, short length, string hex);

        // [0x85 per chunk] data: length bytes; a chunk whose reply is shorter than the chunk fails (-1).
        // -> 0 | -1 | -39 | -143 | -144
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_read64(int handle, short address, short length, byte[] data);

        // [0x86 per chunk] data: length bytes. -> 0 | -1 | -39 | -143 | -144
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_write64(int handle, short address, short length, byte[] data);

        // [0x86] hex: 2 * length chars (the checks of qx_write64 come before the text is read).
        // -> 0 | -1 | -39 | -143 | -144
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_write64_hex(int handle, short address, short length, string hex);

        // ---- Magnetic stripe and PIN pad ----

        // [0x36] waits up to wait_seconds (low byte, 0..255) for a swipe; track1..3: 255 bytes each, no NUL;
        // *trackN_length = 0..255. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_readmagcardall(int handle, uint waitSeconds, byte[] track1,
            out uint track1Length, byte[] track2, out uint track2Length, byte[] track3, out uint track3Length);

        // [0x38] waits up to wait_seconds (low byte) for a PIN entry; pin: 255 bytes, no NUL; *pin_length = byte
        // count. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_getinputpass(int handle, uint waitSeconds, out byte pinLength, byte[] pin);

        // ---- LCD display ----

        // [0x12] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_lcdinit(int handle);

        // [0x13] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_ctlbacklight(int handle, byte value);

        // [0x14] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_lcdclrscrn(int handle, byte value);

        // [0x15] one character rendered by the reader. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_dispsingle(int handle, byte row, byte position, byte character);

        // [0x15 per byte] text: NUL-terminated, length taken modulo 256. -> 0 | -1 (stops at the first failing
        // byte)
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_dispsingleinfo(int handle, byte row, byte position, byte[] text);

        // [0x17] text: GB2312, count characters (1 byte for 32..126, else 2), count <= 127; reads chs16.fon from
        // the current directory. -> 0 | -1 | -35 (glyph file unreadable, nothing sent)
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_dispinfo(int handle, byte row, byte position, byte count, byte[] text);

        // ---- Terminal settings ----

        // [0xF0] number_hex: 4 hex chars. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_tn_setReaderNum(int handle, string numberHex);

        // [0xF1] number_hex: 5 chars (4 + NUL). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_tn_getReaderNum(int handle, byte[] numberHex);

        // [0xF2] kind 0: value 1..23; kind 1: 1..59; kind 2: 1..30; other kinds: any; low bytes sent.
        // -> 0 | -1 | -2 (out of range, nothing sent)
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_tn_setStatusDate(int handle, int kind, int value);

        // [0xF3] kind_text, value_text: 4 chars each (decimal 0..255 + NUL). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_tn_getStatusDate(int handle, byte[] kindText, byte[] valueText);

        // [0xF4] the low byte of count is sent. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_tn_setLinkTimes(int handle, uint count);

        // [0xF5] count_text: 4 chars (decimal + NUL). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_tn_getLinkTimes(int handle, byte[] countText);

        // [0xF6] datetime_hex: 14 hex chars (7 bytes). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_tn_setDateTimes(int handle, string datetimeHex);

        // [0xF7] datetime_hex: 15 chars (14 + NUL). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_tn_getDateTimes(int handle, byte[] datetimeHex);

        // [0xF8] two NUL-terminated texts; each length is taken modulo 256 (up to 255 characters sent).
        // -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_tn_setIP(int handle, string firstText, string secondText);

        // [0xF9] first_length_text, second_length_text: 4 chars each (decimal + NUL); first_text, second_text:
        // 255 bytes each, raw, no NUL (their lengths are the decimal values). -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_tn_getIP(int handle, byte[] firstLengthText, byte[] firstText,
            byte[] secondLengthText, byte[] secondText);

        // ---- Contact memory card type and power ----

        // [0x90 for 4, 0xA0 for 16, 0x80 for 64 or 192, nothing for other values] card_type: 4 SLE4428, 16
        // SLE4442, 64 or 192 AT24Cxx, any other value contact CPU; one library-wide value (12 at load). -> 0
        // always
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_inittype(int handle, byte cardType);

        // [0x92 / 0xA2 / 0x82 after type 4 / 16 / 64 or 192; otherwise 0x31 with 03 01 03] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_down(int handle);

        // ---- Identity card read and text record ----

        // [0x53] -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_find_i_d(int handle);

        // [0x53, then 0x01, retried once] -> identity handle (never -1) | -1; the record lives until QX_end_i_d
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern IntPtr QX_start_i_d(int handle);

        // Text queries: pointer to a NUL-terminated text inside the record, valid until QX_end_i_d; they never
        // fail. The number after each is the slot width, which bounds the text including its NUL.
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern IntPtr QX_i_d_query_name(IntPtr id);  // 32
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern IntPtr QX_i_d_query_sex(IntPtr id);  // 32
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern IntPtr QX_i_d_query_nation(IntPtr id);  // 32
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern IntPtr QX_i_d_query_birth(IntPtr id);  // 32
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern IntPtr QX_i_d_query_address(IntPtr id);  // 128
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern IntPtr QX_i_d_query_id_number(IntPtr id);  // 64
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern IntPtr QX_i_d_query_department(IntPtr id);  // 32
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern IntPtr QX_i_d_query_expire_day(IntPtr id);  // 64

        // _2 twins: copy the same text with its NUL into buffer, which holds at least the slot width given. -> 0
        // always
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_i_d_query_name_2(IntPtr id, byte[] buffer);  // 32
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_i_d_query_sex_2(IntPtr id, byte[] buffer);  // 32
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_i_d_query_nation_2(IntPtr id, byte[] buffer);  // 32
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_i_d_query_birth_2(IntPtr id, byte[] buffer);  // 32
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_i_d_query_address_2(IntPtr id, byte[] buffer);  // 128
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_i_d_query_id_number_2(IntPtr id, byte[] buffer);  // 64
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_i_d_query_department_2(IntPtr id, byte[] buffer);  // 32
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_i_d_query_expire_day_2(IntPtr id, byte[] buffer);  // 64

        // frees the record; the identity handle and every pointer obtained from it become invalid. No result.
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern void QX_end_i_d(IntPtr id);

        // ---- Identity card photo ----
        // The bitmap conversion loads the outside decoder (wltrs.dll on Windows, libwltrs.so elsewhere)
        // and uses the temporary files ~tmp.wlt and ~tmp.bmp in the current directory.

        // pointer to the P raw photo bytes inside the record (P = QX_i_d_query_photo_len, <= 1024), valid until
        // QX_end_i_d
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern IntPtr QX_i_d_query_photo(IntPtr id);

        // -> P, 0..1024
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_i_d_query_photo_len(IntPtr id);

        // photo: P bytes (1024 covers any record). -> 0 always
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_i_d_query_photo_2(IntPtr id, byte[] photo);

        // decodes the photo into a bitmap file at bmp_path (replaced); uses temporary files in the current
        // directory. -> 0 (also when the decoder is missing or fails: then no file is written) | -1 (temporary
        // file not creatable, or the bitmap cannot be written to bmp_path)
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_i_d_query_photo_file(IntPtr id, string bmpPath);

        // bmp: *size bytes; in: *size = capacity, out: *size = bitmap length. -> 0 (decoder missing or failing:
        // 0 with bmp and *size unchanged) | -1 (capacity below the bitmap's length, *size unchanged; or bitmap
        // unreadable)
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int QX_i_d_query_photo_bmp_buffer(IntPtr id, byte[] bmp, ref uint size);

        // ---- Social-security card information ----

        // [0xE7] field1..field8: 33, 10, 9, 19, 31, 2, 16, 15 chars. Fields 1..7 are copied at full width; field
        // 6 is "1", "2" or the 2 bytes as received; field 8 is 14 hex digits + NUL. All written on 0, none on
        // -1. -> 0 | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_tn_ReadCardInfo(int handle, byte[] field1, byte[] field2, byte[] field3,
            byte[] field4, byte[] field5, byte[] field6, byte[] field7, byte[] field8);

        // ---- Reasons (extension) ----
        // Every exchange leaves its outcome with its handle until the handle's next exchange; these read it
        // and change nothing. Texts are ASCII: text receives at most capacity - 1 characters and a NUL (null
        // with capacity 0); the result is the whole text's length, so that a caller can size its buffer.

        // -> the reason kind of the handle's last exchange (Reason)
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_last_reason(int handle);

        // -> the status byte of the last exchange's answer (0 when it succeeded) | -1 (no valid answer came)
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_last_reader_status(int handle);

        // -> the system's error number of the last exchange's failed write or read, 0 when none
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_last_system_error(int handle);

        // -> the characters that had come back when the last exchange ended
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_last_received(int handle);

        // a short English text of the last exchange's outcome. -> the text's length
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_last_reason_text(int handle, byte[] text, uint capacity);

        // the device the last failed open tried. -> the text's length
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_last_open_device(byte[] text, uint capacity);

        // why the last failed open did not open, in English. -> the text's length
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_last_open_message(byte[] text, uint capacity);

        // -> the system's error number of the last failed open, 0 when none
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_last_open_system_error();

        // ---- Identity card texts as UTF-8 (extension) ----
        // The card's texts as on the card, in UTF-8 whatever the code page; the text functions write as the
        // reason texts do (never half a character) and return the whole text's length in bytes.

        // [0x53, then 0x01, retried once] as QX_start_i_d, but a character the code page cannot hold does not
        // fail the read. -> identity handle (never -1) | -1
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern IntPtr qx_start_i_d_utf8(int handle);

        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_i_d_query_name_utf8(IntPtr id, byte[] text, uint capacity);
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_i_d_query_sex_utf8(IntPtr id, byte[] text, uint capacity);
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_i_d_query_nation_utf8(IntPtr id, byte[] text, uint capacity);
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_i_d_query_birth_utf8(IntPtr id, byte[] text, uint capacity);
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_i_d_query_address_utf8(IntPtr id, byte[] text, uint capacity);
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_i_d_query_id_number_utf8(IntPtr id, byte[] text, uint capacity);
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_i_d_query_department_utf8(IntPtr id, byte[] text, uint capacity);
        [DllImport(KorvelLibrary, CallingConvention = Convention)]
        public static extern int qx_i_d_query_expire_day_utf8(IntPtr id, byte[] text, uint capacity);
    }

    // Result codes of Korvel, korvel.h's QX_RESULT_ names. Most functions fold every failure of the link,
    // the answer frame or the reader into Failed; the others name their further codes in their comments.
    public static class ResultCode
    {
        public const int Ok = 0;
        public const int Failed = -1;
        public const int ValueOutOfRange = -2;
        public const int ClockOutOfRange = -10;
        public const int GlyphFileUnreadable = -35;
        public const int UsbAlreadyClosed = -36;
        public const int UsbUnavailable = -39;
        public const int ReadBackDiffers = -129;
        public const int LengthOutOfRange = -143;
        public const int AddressOutOfRange = -144;

        // Port numbers of qx_init: 100..117 open the first USB reader (handle = port + 80); any
        // other number n opens the serial port COM(n+1).
        public const int UsbPort = 100;

        public static string Meaning(int code)
        {
            switch (code) {
            case Ok: return "success";
            case Failed: return "the reader did not answer, its answer was not valid, or it reported an error";
            case ValueOutOfRange: return "a value is out of its range; nothing was sent";
            case ClockOutOfRange: return "the date or time is out of range; nothing was sent";
            case GlyphFileUnreadable: return "the glyph file chs16.fon cannot be read from the current directory";
            case UsbAlreadyClosed: return "this USB reader handle is already closed";
            case UsbUnavailable: return "no usable USB reader was found, or its handle is closed";
            case ReadBackDiffers: return "the card did not keep the data: the read-back differs";
            case LengthOutOfRange: return "the length is out of range; nothing was sent";
            case AddressOutOfRange: return "the address is out of range; nothing was sent";
            default: return code < 0 ? "failure" : "success";
            }
        }
    }

    // What happened in a handle's last exchange, korvel.h's QX_REASON_ names.
    public static class Reason
    {
        public const int Ok = 0;
        public const int NotOpen = 1;
        public const int CommandTooLong = 2;
        public const int WriteFailed = 3;
        public const int NoAnswer = 4;
        public const int MalformedAnswer = 5;
        public const int BadCheckByte = 6;
        public const int ReaderStatus = 7;
        public const int DeviceGone = 8;
    }

    // The card holder's record of Orvane, 120 bytes without padding: seven NUL-terminated GBK texts.
    // Make it with Create(): the marshaller needs every slot at its full width.
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct CardUserInfo
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 33)] public byte[] Slot1;  // offset   0: field 1 of qx_tn_ReadCardInfo
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 10)] public byte[] Slot2;  // offset  33: field 2
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 9)] public byte[] Slot3;   // offset  43: field 3
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 19)] public byte[] Slot4;  // offset  52: field 4
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 31)] public byte[] Slot5;  // offset  71: field 5
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public byte[] Slot6;   // offset 102: field 6, "1", "2" or the 2 bytes as received
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 16)] public byte[] Slot7;  // offset 104: field 7

        public static CardUserInfo Create()
        {
            return new CardUserInfo {
                Slot1 = new byte[33], Slot2 = new byte[10], Slot3 = new byte[9], Slot4 = new byte[19],
                Slot5 = new byte[31], Slot6 = new byte[2], Slot7 = new byte[16]
            };
        }

        // The text of slot 1..7, decoded from GBK.
        public string Text(int slot)
        {
            byte[][] slots = { Slot1, Slot2, Slot3, Slot4, Slot5, Slot6, Slot7 };
            if (slot < 1 || slot > slots.Length) throw new ArgumentOutOfRangeException("slot");
            return Gbk.Decode(slots[slot - 1]);
        }
    }

    public static class OrvaneNative
    {
#if KORVEL_CDECL
        public const string OrvaneLibrary = "liborvane.so.1";
#else
        public const string OrvaneLibrary = "Orvane.dll";
#endif
        public const CallingConvention Convention = KorvelNative.Convention;

        // The result codes and their get_error_message texts. The functions themselves return only
        // Ok, Unknown and OpenPort, besides reader handles.
        public const int Ok = 0;                // 成功
        public const int Unknown = -1;          // 未知错误
        public const int NotSupported = -2;     // 功能不支持
        public const int Parameter = -3;        // 参数错误
        public const int OpenPort = -4;         // 打开读写器端口错误
        public const int Close = -5;            // 关闭读写器错误
        public const int Communication = -6;    // 通讯错误
        public const int ReaderVersion = -7;    // 读写器版本错误
        public const int NoCard = -8;           // 未插入用户卡
        public const int CardPowerOn = -9;      // 用户卡上电错误
        public const int CardNoAnswer = -10;    // 用户卡命令无响应
        public const int CardPowerOff = -11;    // 用户卡下电错误
        public const int SamPowerOn = -12;      // SAM卡上电错误
        public const int SamNoAnswer = -13;     // SAM卡命令无响应
        public const int PinLength = -14;       // 密码长度错误
        public const int Verify = -15;          // 验证错误

        // get_error_message's buffer: the longest text, 18 bytes, and its NUL.
        public const int MessageSize = 19;

        // port_name: exactly "COM1".."COM9" (case-sensitive) or "USB"; opens at 115200 baud.
        // -> reader handle (> 0) | -4 (unknown name, or the port cannot be opened)
        [DllImport(OrvaneLibrary, CallingConvention = Convention)]
        public static extern int icc_reader_open(string portName);

        // closes the handle; never reports a failure. -> 0 always
        [DllImport(OrvaneLibrary, CallingConvention = Convention)]
        public static extern int icc_reader_close(int handle);

        // [0xE7 via Korvel] on 0, slots 1..7 receive their texts up to and including the NUL (later
        // bytes of a slot keep their old contents; a text that fills its slot is cut to leave room for
        // the NUL); on failure the record is untouched and the code and a failure text are printed to
        // standard output. unused: never read. status: set to -1 on every call. -> 0 | -1
        [DllImport(OrvaneLibrary, CallingConvention = Convention)]
        public static extern int icc_reader_get_card_user_info(int handle, string unused, ref CardUserInfo info,
            out int status);

        // buffer: at least MessageSize bytes; receives the GBK message of code (codes not in the table:
        // the message of -1). -> buffer
        [DllImport(OrvaneLibrary, CallingConvention = Convention)]
        public static extern IntPtr get_error_message(int code, byte[] buffer);
    }

    // GBK (code page 936) texts of the libraries. .NET Framework and Mono have the code page built in
    // (Mono: the I18N.CJK assembly); on .NET Core and .NET 5+ register
    // System.Text.CodePagesEncodingProvider.Instance once before use.
    public static class Gbk
    {
        public static Encoding Encoding { get { return Encoding.GetEncoding(936); } }

        // The text up to the first NUL, or the whole buffer when it holds none.
        public static string Decode(byte[] buffer)
        {
            int end = Array.IndexOf(buffer, (byte)0);
            return Encoding.GetString(buffer, 0, end < 0 ? buffer.Length : end);
        }

        // A NUL-terminated text the library hands out by pointer.
        public static string Decode(IntPtr text)
        {
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.GetString(bytes);
        }

        // The text as GBK bytes with a closing NUL, for the functions that take GBK text.
        public static byte[] Encode(string text)
        {
            byte[] bytes = Encoding.GetBytes(text);
            Array.Resize(ref bytes, bytes.Length + 1);
            return bytes;
        }
    }

    // A call that failed: the function, its result code, and the reason the library gave for the handle's
    // last exchange (Reason kind, the reader's status byte or -1 when it did not report one, the system's
    // error number, the text; the code's meaning where the library gave no reason). Callers branch on the
    // kinds below; the status tables of the command families decide which status makes which kind.
    public class KorvelException : Exception
    {
        public KorvelException(string function, int code, string text, int reason = Korvel.Reason.Ok, int status = -1,
                               int systemError = 0)
            : base(string.Format("{0} failed ({1}): {2}", function, code,
                                 string.IsNullOrEmpty(text) ? ResultCode.Meaning(code) : text))
        {
            Function = function;
            Code = code;
            Text = string.IsNullOrEmpty(text) ? ResultCode.Meaning(code) : text;
            Reason = reason;
            Status = status;
            SystemError = systemError;
        }

        public string Function { get; private set; }
        public int Code { get; private set; }
        public string Text { get; private set; }
        public int Reason { get; private set; }
        public int Status { get; private set; }
        public int SystemError { get; private set; }
        public string Meaning { get { return ResultCode.Meaning(Code); } }
    }

    // The card refused the PSC or the key presented.
    public class WrongKeyException : KorvelException
    {
        public WrongKeyException(string function, int code, string text, int reason, int status, int systemError)
            : base(function, code, text, reason, status, systemError) { }
    }

    // The card is locked for good: its PSC error counter ran out.
    public class CardLockedException : KorvelException
    {
        public CardLockedException(string function, int code, string text, int reason, int status, int systemError)
            : base(function, code, text, reason, status, systemError) { }
    }

    // No card of the family called answers in the reader.
    public class NoCardException : KorvelException
    {
        public NoCardException(string function, int code, string text, int reason, int status, int systemError)
            : base(function, code, text, reason, status, systemError) { }
    }

    // The reader cannot be reached: the device is gone, the port refused the command, or the handle no
    // longer names an open reader.
    public class ReaderGoneException : KorvelException
    {
        public ReaderGoneException(string function, int code, string text, int reason, int status, int systemError)
            : base(function, code, text, reason, status, systemError) { }
    }

    // The library refused a value before sending anything.
    public class ValueOutOfRangeException : KorvelException
    {
        public ValueOutOfRangeException(string function, int code, string text, int reason, int status,
                                        int systemError)
            : base(function, code, text, reason, status, systemError) { }
    }

    // The reader did not open; Text names the device tried and the system's message.
    public class OpenException : KorvelException
    {
        public OpenException(string function, int code, string text, int systemError)
            : base(function, code, text, Korvel.Reason.Ok, -1, systemError) { }
    }

    // The reader's status bytes that callers branch on, by the family of the function that got them.
    static class StatusKinds
    {
        const int M1 = 1, CpuCard = 2, MemoryCard = 3, Identity = 4;

        static readonly string[][] Families = {
            new string[0],
            new[] { "qx_card", "qx_load_key", "qx_authentication", "qx_read", "qx_write", "qx_initval",
                    "qx_increment", "qx_decrement", "qx_readval" },
            new[] { "qx_card_pro", "qx_pro_commandlink", "qx_setcpu", "qx_cpureset", "qx_cpuapdu" },
            new[] { "qx_checkpass_sle4442", "qx_read_4442", "qx_write_4442", "qx_readcount_sle4442",
                    "qx_checkpass_sle4428", "qx_read_4428", "qx_write_4428" },
            new[] { "qx_start_i_d_utf8" },
        };

        static int FamilyOf(string function)
        {
            for (int family = 1; family < Families.Length; ++family)
                if (Array.IndexOf(Families[family], function) >= 0) return family;
            return 0;
        }

        public static KorvelException Make(string function, int code, string text, int reason, int status,
                                           int systemError)
        {
            switch (code) {
            case ResultCode.ValueOutOfRange:
            case ResultCode.ClockOutOfRange:
            case ResultCode.LengthOutOfRange:
            case ResultCode.AddressOutOfRange:
                return new ValueOutOfRangeException(function, code, text, reason, status, systemError);
            case ResultCode.UsbAlreadyClosed:
            case ResultCode.UsbUnavailable:
                return new ReaderGoneException(function, code, text, reason, status, systemError);
            }
            if (reason == Reason.NotOpen || reason == Reason.WriteFailed || reason == Reason.DeviceGone)
                return new ReaderGoneException(function, code, text, reason, status, systemError);
            if (reason == Reason.ReaderStatus) {
                int family = FamilyOf(function);
                if ((family == M1 && status == 0x04) || (family == CpuCard && status == 0x04)
                    || (family == MemoryCard && status == 0x62) || (family == Identity && status == 0x80))
                    return new NoCardException(function, code, text, reason, status, systemError);
                if ((family == M1 && status == 0x08) || (family == MemoryCard && status == 0x66))
                    return new WrongKeyException(function, code, text, reason, status, systemError);
                if (family == MemoryCard && status == 0x67)
                    return new CardLockedException(function, code, text, reason, status, systemError);
            }
            return new KorvelException(function, code, text, reason, status, systemError);
        }
    }

    // An identity card's texts as on the card, and its raw photo.
    public sealed class IdentityCard
    {
        public string Name, Sex, Nation, Birth, Address, IdNumber, Department, ExpireDay;
        public byte[] Photo;
    }

    // One open reader. Buffers are sized here, so a short array passed in is refused before the call
    // instead of being read past; integers are checked against their C types before anything is sent.
    public sealed class KorvelReader : IDisposable
    {
        // The most data bytes one answer brings (qx_getver's 4085 characters are 2 a byte and a NUL): the
        // size of every buffer a function fills with the whole reply.
        public const int MaxReply = (4085 - 1) / 2;

        private KorvelReader(int handle) { Handle = handle; }

        public int Handle { get; private set; }

        // port: 100 for the USB reader, n for the serial port COM(n+1).
        public static KorvelReader Open(int port, uint baud = 115200)
        {
            return Opened("qx_init", KorvelNative.qx_init(port, baud));
        }

        // deviceName: \\.\COM3 on Windows, a device path such as /dev/ttyUSB0 elsewhere.
        public static KorvelReader OpenDevice(string deviceName, uint baud = 115200)
        {
            return Opened("QX_init_comm", KorvelNative.QX_init_comm(deviceName, baud));
        }

        public void Dispose()
        {
            if (Handle > 0) KorvelNative.qx_exit(Handle);
            Handle = 0;
        }

        // The reader's version answer as the library gives it: upper-case hex text.
        public string Version()
        {
            var text = new byte[4085];
            Check("qx_getver", KorvelNative.qx_getver(Live(), text));
            return Encoding.ASCII.GetString(text, 0, Array.IndexOf(text, (byte)0));
        }

        public byte[] ReadEeprom(uint offset, uint length)
        {
            var data = new byte[Math.Max(length, (uint)MaxReply)];
            Check("qx_srd_eeprom", KorvelNative.qx_srd_eeprom(Live(), offset, length, data));
            return Cut(data, (int)length);
        }

        public void WriteEeprom(uint offset, byte[] data)
        {
            Check("qx_swr_eeprom", KorvelNative.qx_swr_eeprom(Live(), offset, (uint)Length(data, 4088, "data"), data));
        }

        // Request, anticollision and select of an M1 card (mode 0: idle cards, 1: halted ones too);
        // returns its 4-byte serial number as received.
        public byte[] M1Card(int mode)
        {
            var serial = new byte[4];
            Check("qx_card", KorvelNative.qx_card(Live(), U8(mode, "mode"), serial));
            return serial;
        }

        // mode: 0 for key A, 4 for key B.
        public void M1LoadKey(int mode, int sector, byte[] key)
        {
            Check("qx_load_key",
                  KorvelNative.qx_load_key(Live(), U8(mode, "mode"), U8(sector, "sector"), Sized(key, 6, "key")));
        }

        public void M1Authenticate(int mode, int sector)
        {
            Check("qx_authentication", KorvelNative.qx_authentication(Live(), U8(mode, "mode"), U8(sector, "sector")));
        }

        public byte[] M1Read(int block)
        {
            var data = new byte[MaxReply];
            Check("qx_read", KorvelNative.qx_read(Live(), U8(block, "block"), data));
            return Cut(data, 16);
        }

        public void M1Write(int block, byte[] data)
        {
            Check("qx_write", KorvelNative.qx_write(Live(), U8(block, "block"), Sized(data, 16, "data")));
        }

        // One APDU to the activated contactless CPU card; the response data followed by SW1 SW2.
        public byte[] ContactlessApdu(byte[] apdu)
        {
            byte length;
            var answer = new byte[MaxReply];
            Check("qx_pro_commandlink", KorvelNative.qx_pro_commandlink(Live(), (byte)Length(apdu, 255, "apdu"), apdu,
                                                                         out length, answer, 0, 0));
            return Cut(answer, length);
        }

        // One APDU to the contact card of the slot last reset; the response data followed by SW1 SW2.
        public byte[] ContactApdu(byte[] apdu)
        {
            byte length;
            var response = new byte[MaxReply];
            Check("qx_cpuapdu", KorvelNative.qx_cpuapdu(Live(), 0, (byte)Length(apdu, 255, "apdu"), apdu, out length,
                                                         response, 0));
            return Cut(response, length);
        }

        // Presents the 3-byte PSC that opens an SLE4442 card for writing: a wrong one throws
        // WrongKeyException, a card whose error counter ran out CardLockedException.
        public void Sle4442CheckPsc(byte[] psc)
        {
            Check("qx_checkpass_sle4442", KorvelNative.qx_checkpass_sle4442(Live(), Sized(psc, 3, "psc")));
        }

        public byte[] Sle4442Read(int address, int length)
        {
            var data = new byte[U16(length, "length")];
            Check("qx_read_4442", KorvelNative.qx_read_4442(Live(), U8(address, "address"), (ushort)length, data));
            return data;
        }

        // Writes and reads back: a card that did not keep the bytes gives ResultCode.ReadBackDiffers.
        public void Sle4442Write(int address, byte[] data)
        {
            Check("qx_write_4442", KorvelNative.qx_write_4442(Live(), U8(address, "address"),
                                                               (ushort)Length(data, 256, "data"), data));
        }

        // The identity card in the field: its texts decoded from the card (UTF-8 whatever the code page).
        public IdentityCard ReadIdentity()
        {
            int handle = Live();
            IntPtr id = KorvelNative.qx_start_i_d_utf8(handle);
            if (id == new IntPtr(-1)) throw Failure("qx_start_i_d_utf8", -1, handle);
            try {
                var photo = new byte[1024];
                KorvelNative.QX_i_d_query_photo_2(id, photo);
                return new IdentityCard {
                    Name = Utf8(KorvelNative.qx_i_d_query_name_utf8, id),
                    Sex = Utf8(KorvelNative.qx_i_d_query_sex_utf8, id),
                    Nation = Utf8(KorvelNative.qx_i_d_query_nation_utf8, id),
                    Birth = Utf8(KorvelNative.qx_i_d_query_birth_utf8, id),
                    Address = Utf8(KorvelNative.qx_i_d_query_address_utf8, id),
                    IdNumber = Utf8(KorvelNative.qx_i_d_query_id_number_utf8, id),
                    Department = Utf8(KorvelNative.qx_i_d_query_department_utf8, id),
                    ExpireDay = Utf8(KorvelNative.qx_i_d_query_expire_day_utf8, id),
                    Photo = Cut(photo, KorvelNative.QX_i_d_query_photo_len(id)),
                };
            } finally {
                KorvelNative.QX_end_i_d(id);
            }
        }

        private static KorvelReader Opened(string function, int handle)
        {
            if (handle >= 1) return new KorvelReader(handle);
            string text = ReadText(KorvelNative.qx_last_open_device, Encoding.ASCII) + ": "
                + ReadText(KorvelNative.qx_last_open_message, Encoding.ASCII);
            throw new OpenException(function, handle, text, KorvelNative.qx_last_open_system_error());
        }

        private int Live()
        {
            if (Handle < 1) throw new ObjectDisposedException("KorvelReader");
            return Handle;
        }

        private static byte U8(int value, string name)
        {
            return (byte)InRange(value, byte.MinValue, byte.MaxValue, name);
        }

        private static ushort U16(int value, string name)
        {
            return (ushort)InRange(value, ushort.MinValue, ushort.MaxValue, name);
        }

        private static int InRange(int value, int low, int high, string name)
        {
            if (value < low || value > high)
                throw new ArgumentOutOfRangeException(name, value,
                    string.Format("{0} must lie in {1}..{2}; nothing was sent", name, low, high));
            return value;
        }

        private static int Length(byte[] data, int most, string name)
        {
            if (data == null) throw new ArgumentNullException(name);
            return InRange(data.Length, 0, most, name + ".Length");
        }

        private static byte[] Sized(byte[] data, int size, string name)
        {
            if (data == null || data.Length != size)
                throw new ArgumentException(string.Format("{0} must hold {1} bytes", name, size), name);
            return data;
        }

        private static byte[] Cut(byte[] data, int length)
        {
            Array.Resize(ref data, length);
            return data;
        }

        private delegate int TextFunction(byte[] text, uint capacity);
        private delegate int IdentityTextFunction(IntPtr id, byte[] text, uint capacity);

        // A text of a function that returns its whole length: asked for the length, then read whole.
        private static string ReadText(TextFunction function, Encoding encoding)
        {
            var text = new byte[function(null, 0) + 1];
            function(text, (uint)text.Length);
            return encoding.GetString(text, 0, text.Length - 1);
        }

        private static string Utf8(IdentityTextFunction function, IntPtr id)
        {
            return ReadText((text, capacity) => function(id, text, capacity), Encoding.UTF8);
        }

        private static KorvelException Failure(string function, int code, int handle)
        {
            int reason = KorvelNative.qx_last_reason(handle);
            int status = reason == Reason.ReaderStatus ? KorvelNative.qx_last_reader_status(handle) : -1;
            string text = ReadText((buffer, capacity) => KorvelNative.qx_last_reason_text(handle, buffer, capacity),
                                   Encoding.ASCII);
            return StatusKinds.Make(function, code, text, reason, status, KorvelNative.qx_last_system_error(handle));
        }

        private void Check(string function, int code)
        {
            if (code != 0) throw Failure(function, code, Handle);
        }
    }

    // A reader opened through Orvane by its port name ("COM1".."COM9", "USB").
    public sealed class CardUserReader : IDisposable
    {
        private CardUserReader(int handle) { Handle = handle; }

        public int Handle { get; private set; }

        public static CardUserReader Open(string portName)
        {
            int handle = OrvaneNative.icc_reader_open(portName);
            if (handle < 1) throw new KorvelException("icc_reader_open", handle, ErrorMessage(handle));
            return new CardUserReader(handle);
        }

        public void Dispose()
        {
            if (Handle > 0) OrvaneNative.icc_reader_close(Handle);
            Handle = 0;
        }

        public CardUserInfo Read()
        {
            if (Handle < 1) throw new ObjectDisposedException("CardUserReader");
            CardUserInfo info = CardUserInfo.Create();
            int status;
            int code = OrvaneNative.icc_reader_get_card_user_info(Handle, null, ref info, out status);
            if (code != 0) throw new KorvelException("icc_reader_get_card_user_info", code, ErrorMessage(code));
            return info;
        }

        // Orvane's own text of a code, decoded from GBK.
        public static string ErrorMessage(int code)
        {
            var buffer = new byte[OrvaneNative.MessageSize];
            OrvaneNative.get_error_message(code, buffer);
            return Gbk.Decode(buffer);
        }
    }
}

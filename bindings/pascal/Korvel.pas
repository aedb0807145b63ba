{ Korvel: the reader library for Delphi and Free Pascal.

  Every function of korvel.h with its exact parameter types: Int32/UInt32/SmallInt/Word/Byte for
  the C integers, NativeInt for the identity handle, PAnsiChar for texts and hex texts, PByte for
  binary data, var/out parameters for single values the library writes back. Buffers belong to the
  caller and are never checked against a size: each comment says how many bytes a call writes.
  Results are 0 for success and negative for a failure (the QX_ constants below).
  Calls must not overlap: one call at a time, from any thread.

  Windows: Korvel.dll, stdcall (ignored by 64-bit compilers, where there is one convention).
  Elsewhere: libkorvel.so, cdecl. Free Pascal compiles the unit in Delphi mode. }
unit Korvel;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  KorvelLibrary = 'Korvel.dll';
{$ELSE}
  KorvelLibrary = 'korvel';
{$ENDIF}

  { Result codes, korvel.h's QX_RESULT_ names. Most functions fold every failure of the link, the answer
    frame or the reader into QX_RESULT_FAILED; the others name their further codes in their comments;
    qx_last_reason and the functions beside it say why. }
  QX_RESULT_OK = 0;
  QX_RESULT_FAILED = -1;
  QX_RESULT_VALUE_OUT_OF_RANGE = -2;     { qx_tn_setStatusDate: value out of range, nothing sent }
  QX_RESULT_CLOCK_OUT_OF_RANGE = -10;    { qx_setreadertime: date or time out of range, nothing sent }
  QX_RESULT_GLYPH_FILE_UNREADABLE = -35; { qx_dispinfo: chs16.fon cannot be read from the current directory }
  QX_RESULT_USB_ALREADY_CLOSED = -36;    { qx_exit: the USB handle is already closed }
  QX_RESULT_USB_UNAVAILABLE = -39;       { no usable USB reader, or the handle is closed }
  QX_RESULT_READ_BACK_DIFFERS = -129;    { the read-back after a write differs or failed }
  QX_RESULT_LENGTH_OUT_OF_RANGE = -143;  { length out of range, nothing sent }
  QX_RESULT_ADDRESS_OUT_OF_RANGE = -144; { address out of range, nothing sent }

  { Reason kinds of qx_last_reason, korvel.h's QX_REASON_ names. }
  QX_REASON_OK = 0;
  QX_REASON_NOT_OPEN = 1;
  QX_REASON_COMMAND_TOO_LONG = 2;
  QX_REASON_WRITE_FAILED = 3;
  QX_REASON_NO_ANSWER = 4;
  QX_REASON_MALFORMED_ANSWER = 5;
  QX_REASON_BAD_CHECK_BYTE = 6;
  QX_REASON_READER_STATUS = 7;
  QX_REASON_DEVICE_GONE = 8;

  { Port numbers of qx_init: 100..117 open the first USB reader (handle = port + 80); any other
    number n opens the serial port COM(n+1). }
  QX_USB_PORT = 100;
  QX_USB_PORT_LAST = 117;

{ What a result code means, in English (for logs and messages). }
function KorvelResultText(Code: Int32): string;
{ Why the handle's last exchange ended as it did, in English (qx_last_reason_text). }
function KorvelReasonText(Handle: Int32): string;
{ ---- Ports and version ---- }

{ [0x60 on serial ports] port 100..117: first USB reader (baud unused); any other n: serial COM(n+1) at
  baud. -> handle (serial > 0; USB port+80) | -1 (serial not opened/configured/no answer) | -39 (no usable
  USB reader) }
function qx_init(Port: Int32; Baud: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x60 as a check] device_name: system serial device name, e.g. \\.\COM3. -> handle | -1 }
function QX_init_comm(DeviceName: PAnsiChar; Baud: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ -> 0 | -1 (not registered, close refused) | -36 (USB handle already closed) }
function qx_exit(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ same as qx_exit. -> 0 | -1 | -36 }
function QX_exit_comm(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x60] version: 2n + 1 chars for an n-byte answer (4085 covers any answer); untouched on failure.
  -> 0 | -1 }
function qx_getver(Handle: Int32; Version: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- Data conversion helpers ---- }

{ reads the first 2n chars of hex; bytes: n. -> n | 0 (n == 0, or a non-hex char among the 2n; bytes
  untouched) }
function a_hex(Hex: PAnsiChar; Bytes: PByte; N: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ hex: 2n chars, upper case, no NUL. -> 2n | 0 (n == 0) }
function hex_a(Bytes: PByte; Hex: PAnsiChar; N: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- Reader control ---- }

{ [0x21] duration in the reader's unit. -> 0 | -1 }
function qx_beep(Handle: Int32; Duration: Word): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x11] the reader's two LED control bytes, sent in order. -> 0 | -1 }
function qx_ctlled(Handle: Int32; Value1, Value2: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x40] -> 0 | -1 }
function qx_reset(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x41] -> 0 | -1 }
function qx_config_card(Handle: Int32; CardMode: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x10] sends a speed code only (57600,38400,19200,14400,9600,4800,2400 -> 1..7, else 0); host port
  unchanged. -> 0 | -1 }
function qx_set_baudrate(Handle: Int32; Baud: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x29] data: length bytes (whole reply). -> 0 | -1 }
function qx_srd_eeprom(Handle: Int32; Offset, Length: UInt32; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x29] hex: 2 * length + 1 chars. -> 0 | -1 }
function qx_srd_eepromhex(Handle: Int32; Offset, Length: UInt32; Hex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x2A] data: length bytes, length <= 4088. -> 0 | -1 }
function qx_swr_eeprom(Handle: Int32; Offset, Length: UInt32; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x2A] hex: 2 * length chars, length <= 4088. -> 0 | -1 }
function qx_swr_eepromhex(Handle: Int32; Offset, Length: UInt32; Hex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x24] year 0..99, month 1..12, day 1..31, hour 0..23, minute 0..59, second 0..59. -> 0 | -1 | -10 (out
  of range, nothing sent) }
function qx_setreadertime(Handle: Int32; Year, Month, Day, Hour, Minute, Second: Word): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x25] six uint16_t outs, same ranges. -> 0 | -1 }
function qx_getreadertime(Handle: Int32; out Year, Month, Day, Hour, Minute, Second: Word): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x58] data: length bytes; answer: whole reply; *answer_length = its byte count (low 8 bits). -> 0 | -1 }
function qx_rf_sim(Handle: Int32; Length: Byte; Data: PByte; out AnswerLength: Byte; Answer: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ no frame, no answer: writes length/2 raw bytes converted from the first 22 hex chars of hex (all zero if
  they do not convert); length = count of hex chars, <= 25; on USB, length/2 must be a whole multiple of
  the report size, else -1. -> 0 | -1 }
function qx_setID(Handle: Int32; Hex: PAnsiChar; Length: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- M1 contactless cards ---- }

{ [0x42] tag_type: 2 bytes. -> 0 | -1 }
function qx_request(Handle: Int32; Mode: Byte; TagType: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x43] param 0 in normal use; serial: whole reply (the 4-byte serial number, may be a uint32_t's
  address). -> 0 | -1 }
function qx_anticoll(Handle: Int32; Param: Byte; Serial: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x44] serial sent least significant byte first (on little-endian hosts a uint32_t filled by qx_anticoll
  goes back unchanged); answer: whole reply. -> 0 | -1 }
function qx_select(Handle: Int32; Serial: UInt32; Answer: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x43] second cascade level, sends param + 1 (mod 256); serial: as qx_anticoll. -> 0 | -1 }
function qx_anticoll2(Handle: Int32; Param: Byte; Serial: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x44] second cascade level; answer: whole reply. -> 0 | -1 }
function qx_select2(Handle: Int32; Serial: UInt32; Answer: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x42, 0x43, 0x44] request + anticollision + select; serial: 4 bytes. -> 0 | -1 }
function qx_card(Handle: Int32; Mode: Byte; Serial: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x45] key: 6 bytes. -> 0 | -1 }
function qx_load_key(Handle: Int32; Mode, Sector: Byte; Key: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x45] key_hex: 12 hex chars. -> 0 | -1 }
function qx_load_key_hex(Handle: Int32; Mode, Sector: Byte; KeyHex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x46] authenticates with the key loaded under (mode, sector). -> 0 | -1 }
function qx_authentication(Handle: Int32; Mode, Sector: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x4F] key: 6 bytes. -> 0 | -1 }
function qx_authentication_pass(Handle: Int32; Mode, Address: Byte; Key: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x47] -> 0 | -1 }
function qx_halt(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x48] data: 16 bytes (whole reply). -> 0 | -1 }
function qx_read(Handle: Int32; Address: Byte; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x48] hex: 33 chars (32 + NUL). -> 0 | -1 }
function qx_read_hex(Handle: Int32; Address: Byte; Hex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x49] data: 16 bytes. -> 0 | -1 }
function qx_write(Handle: Int32; Address: Byte; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x49] hex: 32 hex chars. -> 0 | -1 }
function qx_write_hex(Handle: Int32; Address: Byte; Hex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x4A] -> 0 | -1 }
function qx_initval(Handle: Int32; Address: Byte; Value: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x4B] -> 0 | -1 }
function qx_increment(Handle: Int32; Address: Byte; Amount: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x4C] -> 0 | -1 }
function qx_decrement(Handle: Int32; Address: Byte; Amount: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x4D] -> 0 | -1 }
function qx_readval(Handle: Int32; Address: Byte; out Value: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x4E] -> 0 | -1 }
function qx_valuebackup(Handle: Int32; ValueAddress, BackupAddress: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- Contactless CPU cards ---- }

{ [0x50] answer: whole reply less its first byte; *answer_length = reply length - 1. -> 0 | -1 }
function qx_card_pro(Handle: Int32; out AnswerLength: Byte; Answer: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x50] hex: 2 * *answer_length chars, no NUL (answers up to 128 bytes: 256 chars); on success only.
  -> 0 | -1 }
function qx_card_prohex(Handle: Int32; out AnswerLength: Byte; Hex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x51] answer: whole reply. -> 0 | -1 }
function qx_pro_reset(Handle: Int32; out AnswerLength: Byte; Answer: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x51] hex: 2 * *answer_length + 1 chars (answers up to 128 bytes: 257). -> 0 | -1 }
function qx_pro_resethex(Handle: Int32; out AnswerLength: Byte; Hex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x52] block: block_length bytes, sent after lead_byte; answer: whole reply. -> 0 | -1 }
function qx_pro_commandsource(Handle: Int32; BlockLength: Byte; Block: PByte;
  out AnswerLength: Byte; Answer: PByte; LeadByte: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x54] apdu: apdu_length bytes; answer: whole reply (response data, SW1, SW2). -> 0 | -1 }
function qx_pro_commandlink(Handle: Int32; ApduLength: Byte; Apdu: PByte; out AnswerLength: Byte;
  Answer: PByte; LeadByte, FrameSize: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x54] apdu_hex: 2 * apdu_length chars; answer_hex: 2 * *answer_length + 1 chars (at most 511).
  -> 0 | -1 }
function qx_pro_commandlink_hex(Handle: Int32; ApduLength: Byte; ApduHex: PAnsiChar;
  out AnswerLength: Byte; AnswerHex: PAnsiChar; LeadByte, FrameSize: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- Contact CPU and SAM cards ---- }

{ [0x30] -> 0 | -1 }
function qx_setcpu(Handle: Int32; CardChoice: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x31] atr: whole reply (an ATR is at most 33 bytes); *protocol = 1 when the ATR announces T=1, else 0.
  -> 0 | -1 }
function qx_cpureset(Handle: Int32; Reset1, Reset2, Reset3: Byte; out AtrLength: Byte; Atr: PByte;
  out Protocol: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x31] atr_hex: 2 * *atr_length + 1 chars (67 for a 33-byte ATR). -> 0 | -1 }
function qx_cpureset_hex(Handle: Int32; Reset1, Reset2, Reset3: Byte; out AtrLength: Byte;
  AtrHex: PAnsiChar; out Protocol: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x32] apdu: apdu_length bytes; response: whole reply (data, SW1, SW2); unused: ignored, pass 0.
  -> 0 | -1 }
function qx_cpuapdu(Handle: Int32; Selector, ApduLength: Byte; Apdu: PByte;
  out ResponseLength: Byte; Response: PByte; Unused: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x32] apdu_hex: 2 * apdu_length chars; response_hex: 2 * *response_length + 1 chars (at most 511).
  -> 0 | -1 }
function qx_cpuapdu_hex(Handle: Int32; Selector, ApduLength: Byte; ApduHex: PAnsiChar;
  out ResponseLength: Byte; ResponseHex: PAnsiChar; Unused: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- SLE4442 cards ---- }

{ [0xA1] -> 0 | -1 }
function qx_check_4442(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xA3] data: length bytes (whole reply, cut to length; a shorter reply gives -1). -> 0 | -1 }
function qx_read_4442(Handle: Int32; Address: Byte; Length: Word; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xA4] data: length bytes, 1..256 (other lengths: -1, nothing sent); verified by read-back.
  -> 0 | -1 | -129 (read-back failed or differs) }
function qx_write_4442(Handle: Int32; Address: Byte; Length: Word; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xA7] psc: 3 bytes. -> 0 | -1 }
function qx_readpass_sle4442(Handle: Int32; Psc: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xA7] -> remaining tries 0..8 | -1 }
function qx_readcount_sle4442(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xA9] psc: 3 bytes. -> 0 | -1 }
function qx_checkpass_sle4442(Handle: Int32; Psc: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xA8] new_psc: 3 bytes; verified by read-back. -> 0 | -1 }
function qx_changepass_sle4442(Handle: Int32; NewPsc: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xA5] data: the reply as the reader sends it, at most length bytes (the protection area is 32 bytes).
  -> 0 | -1 }
function qx_readprotection(Handle: Int32; Offset, Length: Byte; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xA6] data: length bytes, the main-memory bytes to lock; verified against main memory. -> 0 | -1 | -129 }
function qx_writeprotection(Handle: Int32; Offset, Length: Byte; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xA6] hex: 2 * length chars, length <= 32 (above: -1, nothing sent). -> 0 | -1 | -129 }
function qx_writeprotection_hex(Handle: Int32; Offset, Length: Byte; Hex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xA5] hex: 2 * length chars, no NUL, length <= 32; always written ("0" chars after a failure), except
  that a length above 32 gives -1 with nothing sent or written. -> 0 | -1 }
function qx_readprotection_hex(Handle: Int32; Offset, Length: Byte; Hex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xA9] psc_hex: 6 hex chars. -> 0 | -1 }
function qx_checkpass_4442hex(Handle: Int32; PscHex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xA8] new_psc_hex: 6 hex chars. -> 0 | -1 }
function qx_changepass_4442hex(Handle: Int32; NewPscHex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xA7] psc_hex: 6 chars, no NUL; always written ("000000" after a failure). -> 0 | -1 }
function qx_readpass_4442hex(Handle: Int32; PscHex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- SLE4428 cards ---- }

{ Range rules, checked before anything is sent: address outside 0..1023 gives -144; length below 1, or
  address + length above 1024, gives -143. }

{ [0x91] -> 0 | -1 }
function qx_check_4428(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x93] data: length bytes (whole reply, cut to length; a shorter reply gives -1).
  -> 0 | -1 | -143 | -144 }
function qx_read_4428(Handle: Int32; Address, Length: SmallInt; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x94 per 1000-byte chunk] data: length bytes; verified by read-back. -> 0 | -1 | -143 | -144 }
function qx_write_4428(Handle: Int32; Address, Length: SmallInt; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x94 per 200-byte chunk, protection set] data: length bytes; verified by read-back.
  -> 0 | -1 | -143 | -144 }
function qx_writewithprotection(Handle: Int32; Address, Length: SmallInt; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x93 twice] out: 2 * length bytes (the data, then the protection bytes); untouched on failure, a
  protection reply shorter than length included. -> 0 | -1 | -143 | -144 }
function qx_readwithprotection(Handle: Int32; Address, Length: SmallInt; OutData: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x95] -> remaining tries 0..8 | -1 }
function qx_readcount_sle4428(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x97] psc: 2 bytes. -> 0 | -1 }
function qx_checkpass_sle4428(Handle: Int32; Psc: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x96] new_psc: 2 bytes; verified at addresses 1022..1023. -> 0 | -1 }
function qx_changepass_sle4428(Handle: Int32; NewPsc: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x94] hex: 2 * length chars. -> 0 | -1 | -143 | -144 }
function qx_writewithprotection_hex(Handle: Int32; Address, Length: SmallInt; Hex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x93 twice] hex: 4 * length chars, no NUL; always written when 1 <= length <= 1024 ("0" chars after a
  failure). -> 0 | -1 | -143 | -144 }
function qx_readwithprotection_hex(Handle: Int32; Address, Length: SmallInt; Hex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x97] psc_hex: 4 hex chars. -> 0 | -1 }
function qx_checkpass_4428hex(Handle: Int32; PscHex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x96] new_psc_hex: 4 hex chars. -> 0 | -1 }
function qx_changepass_4428hex(Handle: Int32; NewPscHex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- AT24Cxx cards ---- }

{ Checks before anything is sent: the 24 pair (AT24C01..AT24C16) refuses a length below 1 (-143). The 64
  pair, in this order: handle <= 0 gives -39; address outside 0..8191 gives -144; length below 1 or
  address + length above 8192 gives -143. Reads and writes go in chunks of at most 1000 bytes; writes are
  verified by read-back. }

{ [0x81] all six check functions are the same operation. -> 0 | -1 }
function qx_check_24c01(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function qx_check_24c02(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function qx_check_24c04(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function qx_check_24c08(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function qx_check_24c16(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function qx_check_24c64(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x83 per chunk] data: length bytes; a chunk whose reply is shorter than the chunk fails (-1).
  -> 0 | -1 | -143 }
function qx_read24(Handle: Int32; Address, Length: SmallInt; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x84 per chunk] data: length bytes, 1..2048 (the read-back holds 2048; other lengths: -143).
  -> 0 | -1 | -143 }
function qx_write24(Handle: Int32; Address, Length: SmallInt; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x84] hex: 2 * length chars, length 1..2048 (checked before the text is read). -> 0 | -1 | -143 }
function qx_write24_hex(Handle: Int32; Address, Length: SmallInt; Hex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x85 per chunk] data: length bytes; a chunk whose reply is shorter than the chunk fails (-1).
  -> 0 | -1 | -39 | -143 | -144 }
function qx_read64(Handle: Int32; Address, Length: SmallInt; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x86 per chunk] data: length bytes. -> 0 | -1 | -39 | -143 | -144 }
function qx_write64(Handle: Int32; Address, Length: SmallInt; Data: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x86] hex: 2 * length chars (the checks of qx_write64 come before the text is read).
  -> 0 | -1 | -39 | -143 | -144 }
function qx_write64_hex(Handle: Int32; Address, Length: SmallInt; Hex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- Magnetic stripe and PIN pad ---- }

{ [0x36] waits up to wait_seconds (low byte, 0..255) for a swipe; track1..3: 255 bytes each, no NUL;
  *trackN_length = 0..255. -> 0 | -1 }
function qx_readmagcardall(Handle: Int32; WaitSeconds: UInt32; Track1: PByte;
  out Track1Length: UInt32; Track2: PByte; out Track2Length: UInt32; Track3: PByte; out Track3Length: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x38] waits up to wait_seconds (low byte) for a PIN entry; pin: 255 bytes, no NUL; *pin_length = byte
  count. -> 0 | -1 }
function qx_getinputpass(Handle: Int32; WaitSeconds: UInt32; out PinLength: Byte; Pin: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- LCD display ---- }

{ [0x12] -> 0 | -1 }
function qx_lcdinit(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x13] -> 0 | -1 }
function qx_ctlbacklight(Handle: Int32; Value: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x14] -> 0 | -1 }
function qx_lcdclrscrn(Handle: Int32; Value: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x15] one character rendered by the reader. -> 0 | -1 }
function qx_dispsingle(Handle: Int32; Row, Position, Character: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x15 per byte] text: NUL-terminated, length taken modulo 256. -> 0 | -1 (stops at the first failing
  byte) }
function qx_dispsingleinfo(Handle: Int32; Row, Position: Byte; Text: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x17] text: GB2312, count characters (1 byte for 32..126, else 2), count <= 127; reads chs16.fon from
  the current directory. -> 0 | -1 | -35 (glyph file unreadable, nothing sent) }
function qx_dispinfo(Handle: Int32; Row, Position, Count: Byte; Text: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- Terminal settings ---- }

{ [0xF0] number_hex: 4 hex chars. -> 0 | -1 }
function qx_tn_setReaderNum(Handle: Int32; NumberHex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xF1] number_hex: 5 chars (4 + NUL). -> 0 | -1 }
function qx_tn_getReaderNum(Handle: Int32; NumberHex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xF2] kind 0: value 1..23; kind 1: 1..59; kind 2: 1..30; other kinds: any; low bytes sent.
  -> 0 | -1 | -2 (out of range, nothing sent) }
function qx_tn_setStatusDate(Handle, Kind, Value: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xF3] kind_text, value_text: 4 chars each (decimal 0..255 + NUL). -> 0 | -1 }
function qx_tn_getStatusDate(Handle: Int32; KindText, ValueText: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xF4] the low byte of count is sent. -> 0 | -1 }
function qx_tn_setLinkTimes(Handle: Int32; Count: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xF5] count_text: 4 chars (decimal + NUL). -> 0 | -1 }
function qx_tn_getLinkTimes(Handle: Int32; CountText: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xF6] datetime_hex: 14 hex chars (7 bytes). -> 0 | -1 }
function qx_tn_setDateTimes(Handle: Int32; DatetimeHex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xF7] datetime_hex: 15 chars (14 + NUL). -> 0 | -1 }
function qx_tn_getDateTimes(Handle: Int32; DatetimeHex: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xF8] two NUL-terminated texts; each length is taken modulo 256 (up to 255 characters sent). -> 0 | -1 }
function qx_tn_setIP(Handle: Int32; FirstText, SecondText: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0xF9] first_length_text, second_length_text: 4 chars each (decimal + NUL); first_text, second_text: 255
  bytes each, raw, no NUL (their lengths are the decimal values). -> 0 | -1 }
function qx_tn_getIP(Handle: Int32;
  FirstLengthText, FirstText, SecondLengthText, SecondText: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- Contact memory card type and power ---- }

{ [0x90 for 4, 0xA0 for 16, 0x80 for 64 or 192, nothing for other values] card_type: 4 SLE4428, 16
  SLE4442, 64 or 192 AT24Cxx, any other value contact CPU; one library-wide value (12 at load). -> 0
  always }
function qx_inittype(Handle: Int32; CardType: Byte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x92 / 0xA2 / 0x82 after type 4 / 16 / 64 or 192; otherwise 0x31 with 03 01 03] -> 0 | -1 }
function qx_down(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- Identity card read and text record ---- }

{ [0x53] -> 0 | -1 }
function QX_find_i_d(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ [0x53, then 0x01, retried once] -> identity handle (never -1) | -1; the record lives until QX_end_i_d }
function QX_start_i_d(Handle: Int32): NativeInt;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ Text queries: pointer to a NUL-terminated text inside the record, valid until QX_end_i_d; they never
  fail. The number after each is the slot width, which bounds the text including its NUL. }
function QX_i_d_query_name(Id: NativeInt): PAnsiChar; { 32 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function QX_i_d_query_sex(Id: NativeInt): PAnsiChar; { 32 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function QX_i_d_query_nation(Id: NativeInt): PAnsiChar; { 32 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function QX_i_d_query_birth(Id: NativeInt): PAnsiChar; { 32 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function QX_i_d_query_address(Id: NativeInt): PAnsiChar; { 128 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function QX_i_d_query_id_number(Id: NativeInt): PAnsiChar; { 64 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function QX_i_d_query_department(Id: NativeInt): PAnsiChar; { 32 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function QX_i_d_query_expire_day(Id: NativeInt): PAnsiChar; { 64 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ _2 twins: copy the same text with its NUL into buffer, which holds at least the slot width given. -> 0
  always }
function QX_i_d_query_name_2(Id: NativeInt; Buffer: PAnsiChar): Int32; { 32 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function QX_i_d_query_sex_2(Id: NativeInt; Buffer: PAnsiChar): Int32; { 32 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function QX_i_d_query_nation_2(Id: NativeInt; Buffer: PAnsiChar): Int32; { 32 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function QX_i_d_query_birth_2(Id: NativeInt; Buffer: PAnsiChar): Int32; { 32 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function QX_i_d_query_address_2(Id: NativeInt; Buffer: PAnsiChar): Int32; { 128 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function QX_i_d_query_id_number_2(Id: NativeInt; Buffer: PAnsiChar): Int32; { 64 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function QX_i_d_query_department_2(Id: NativeInt; Buffer: PAnsiChar): Int32; { 32 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function QX_i_d_query_expire_day_2(Id: NativeInt; Buffer: PAnsiChar): Int32; { 64 }
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ frees the record; the identity handle and every pointer obtained from it become invalid. No result. }
procedure QX_end_i_d(Id: NativeInt);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- Identity card photo ----
  The bitmap conversion loads the outside decoder (wltrs.dll on Windows, libwltrs.so elsewhere) and
  uses the temporary files ~tmp.wlt and ~tmp.bmp in the current directory. }

{ pointer to the P raw photo bytes inside the record (P = QX_i_d_query_photo_len, <= 1024), valid until
  QX_end_i_d }
function QX_i_d_query_photo(Id: NativeInt): PByte;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ -> P, 0..1024 }
function QX_i_d_query_photo_len(Id: NativeInt): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ photo: P bytes (1024 covers any record). -> 0 always }
function QX_i_d_query_photo_2(Id: NativeInt; Photo: PByte): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ decodes the photo into a bitmap file at bmp_path (replaced); uses temporary files in the current
  directory. -> 0 (also when the decoder is missing or fails: then no file is written) | -1 (temporary
  file not creatable, or the bitmap cannot be written to bmp_path) }
function QX_i_d_query_photo_file(Id: NativeInt; BmpPath: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ bmp: *size bytes; in: *size = capacity, out: *size = bitmap length. -> 0 (decoder missing or failing: 0
  with bmp and *size unchanged) | -1 (capacity below the bitmap's length, *size unchanged; or bitmap
  unreadable) }
function QX_i_d_query_photo_bmp_buffer(Id: NativeInt; Bmp: PByte; var Size: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- Social-security card information ---- }

{ [0xE7] field1..field8: 33, 10, 9, 19, 31, 2, 16, 15 chars. Fields 1..7 are copied at full width; field 6
  is "1", "2" or the 2 bytes as received; field 8 is 14 hex digits + NUL. All written on 0, none on -1.
  -> 0 | -1 }
function qx_tn_ReadCardInfo(Handle: Int32;
  Field1, Field2, Field3, Field4, Field5, Field6, Field7, Field8: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- Reasons (extension) ----
  Every exchange leaves its outcome with its handle until the handle's next exchange; these read it and
  change nothing. Texts are ASCII: Text receives at most Capacity - 1 characters and a NUL (nil with
  Capacity 0); the result is the whole text's length, so that a caller can size its buffer. }

{ -> the reason kind of the handle's last exchange (QX_REASON_...) }
function qx_last_reason(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ -> the status byte of the last exchange's answer (0 when it succeeded) | -1 (no valid answer came) }
function qx_last_reader_status(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ -> the system's error number of the last exchange's failed write or read, 0 when none }
function qx_last_system_error(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ -> the characters that had come back when the last exchange ended }
function qx_last_received(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ a short English text of the last exchange's outcome. -> the text's length }
function qx_last_reason_text(Handle: Int32; Text: PAnsiChar; Capacity: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ the device the last failed open tried. -> the text's length }
function qx_last_open_device(Text: PAnsiChar; Capacity: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ why the last failed open did not open, in English. -> the text's length }
function qx_last_open_message(Text: PAnsiChar; Capacity: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ -> the system's error number of the last failed open, 0 when none }
function qx_last_open_system_error: Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

{ ---- Identity card texts as UTF-8 (extension) ----
  The card's texts as on the card, in UTF-8 whatever the code page; the text functions write as the
  reason texts do (never half a character) and return the whole text's length in bytes. }

{ [0x53, then 0x01, retried once] as QX_start_i_d, but a character the code page cannot hold does not fail
  the read. -> identity handle (never -1) | -1 }
function qx_start_i_d_utf8(Handle: Int32): NativeInt;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

function qx_i_d_query_name_utf8(Id: NativeInt; Text: PAnsiChar; Capacity: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function qx_i_d_query_sex_utf8(Id: NativeInt; Text: PAnsiChar; Capacity: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function qx_i_d_query_nation_utf8(Id: NativeInt; Text: PAnsiChar; Capacity: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function qx_i_d_query_birth_utf8(Id: NativeInt; Text: PAnsiChar; Capacity: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function qx_i_d_query_address_utf8(Id: NativeInt; Text: PAnsiChar; Capacity: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function qx_i_d_query_id_number_utf8(Id: NativeInt; Text: PAnsiChar; Capacity: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function qx_i_d_query_department_utf8(Id: NativeInt; Text: PAnsiChar; Capacity: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;
function qx_i_d_query_expire_day_utf8(Id: NativeInt; Text: PAnsiChar; Capacity: UInt32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KorvelLibrary;

implementation

function KorvelResultText(Code: Int32): string;
begin
  case Code of
    QX_RESULT_OK: Result := 'success';
    QX_RESULT_FAILED: Result := 'the reader did not answer, its answer was not valid, or it reported an error';
    QX_RESULT_VALUE_OUT_OF_RANGE: Result := 'a value is out of its range; nothing was sent';
    QX_RESULT_CLOCK_OUT_OF_RANGE: Result := 'the date or time is out of range; nothing was sent';
    QX_RESULT_GLYPH_FILE_UNREADABLE: Result := 'the glyph file chs16.fon cannot be read from the current directory';
    QX_RESULT_USB_ALREADY_CLOSED: Result := 'this USB reader handle is already closed';
    QX_RESULT_USB_UNAVAILABLE: Result := 'no usable USB reader was found, or its handle is closed';
    QX_RESULT_READ_BACK_DIFFERS: Result := 'the card did not keep the data: the read-back differs';
    QX_RESULT_LENGTH_OUT_OF_RANGE: Result := 'the length is out of range; nothing was sent';
    QX_RESULT_ADDRESS_OUT_OF_RANGE: Result := 'the address is out of range; nothing was sent';
  else
    if Code < 0 then
      Result := 'failure'
    else
      Result := 'success';
  end;
end;

function KorvelReasonText(Handle: Int32): string;
var
  Text: AnsiString;
  TextLength: Int32;
begin
  TextLength := qx_last_reason_text(Handle, nil, 0);
  SetLength(Text, TextLength + 1);
  qx_last_reason_text(Handle, @Text[1], TextLength + 1);
  SetLength(Text, TextLength);
  Result := string(Text);
end;

end.

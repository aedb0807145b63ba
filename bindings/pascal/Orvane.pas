{ Orvane: the card-user interface on top of Korvel, for Delphi and Free Pascal.

  A host opens a reader by port name, reads the social-security card holder's data into a
  TCardUserInfo record and closes the reader again; get_error_message turns a code into its GBK
  text. The texts in the record are GBK as well. Calls must not overlap, also not with calls on
  Korvel. Windows: Orvane.dll, stdcall; elsewhere liborvane.so, cdecl. }
unit Orvane;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  OrvaneLibrary = 'Orvane.dll';
{$ELSE}
  OrvaneLibrary = 'orvane';
{$ENDIF}

  { The result codes and their get_error_message texts. The functions themselves return only
    ICC_OK, ICC_ERR_UNKNOWN and ICC_ERR_OPEN_PORT, besides reader handles. }
  ICC_OK = 0;                    { 成功 }
  ICC_ERR_UNKNOWN = -1;          { 未知错误 }
  ICC_ERR_NOT_SUPPORTED = -2;    { 功能不支持 }
  ICC_ERR_PARAMETER = -3;        { 参数错误 }
  ICC_ERR_OPEN_PORT = -4;        { 打开读写器端口错误 }
  ICC_ERR_CLOSE = -5;            { 关闭读写器错误 }
  ICC_ERR_COMMUNICATION = -6;    { 通讯错误 }
  ICC_ERR_READER_VERSION = -7;   { 读写器版本错误 }
  ICC_ERR_NO_CARD = -8;          { 未插入用户卡 }
  ICC_ERR_CARD_POWER_ON = -9;    { 用户卡上电错误 }
  ICC_ERR_CARD_NO_ANSWER = -10;  { 用户卡命令无响应 }
  ICC_ERR_CARD_POWER_OFF = -11;  { 用户卡下电错误 }
  ICC_ERR_SAM_POWER_ON = -12;    { SAM卡上电错误 }
  ICC_ERR_SAM_NO_ANSWER = -13;   { SAM卡命令无响应 }
  ICC_ERR_PIN_LENGTH = -14;      { 密码长度错误 }
  ICC_ERR_VERIFY = -15;          { 验证错误 }

  { get_error_message's buffer: the longest text, 18 bytes, and its NUL }
  ICC_MESSAGE_SIZE = 19;

type
  { The card holder's record, 120 bytes without padding: seven NUL-terminated GBK texts. }
  PCardUserInfo = ^TCardUserInfo;
  TCardUserInfo = packed record
    Slot1: array[0..32] of AnsiChar;   { offset   0: field 1 of qx_tn_ReadCardInfo }
    Slot2: array[0..9] of AnsiChar;    { offset  33: field 2 }
    Slot3: array[0..8] of AnsiChar;    { offset  43: field 3 }
    Slot4: array[0..18] of AnsiChar;   { offset  52: field 4 }
    Slot5: array[0..30] of AnsiChar;   { offset  71: field 5 }
    Slot6: array[0..1] of AnsiChar;    { offset 102: field 6, '1', '2' or the 2 bytes as received }
    Slot7: array[0..15] of AnsiChar;   { offset 104: field 7 }
  end;

{ port_name: exactly 'COM1'..'COM9' (case-sensitive) or 'USB'; opens at 115200 baud.
  -> reader handle (> 0) | -4 (unknown name, or the port cannot be opened) }
function icc_reader_open(PortName: PAnsiChar): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external OrvaneLibrary;

{ closes the handle; never reports a failure. -> 0 always }
function icc_reader_close(Handle: Int32): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external OrvaneLibrary;

{ [0xE7 via Korvel] on 0, slots 1..7 receive their texts up to and including the NUL (later bytes
  of a slot keep their old contents; a text that fills its slot is cut to leave room for the NUL);
  on failure the record is untouched and the code and a failure text are printed to standard
  output. Unused: never read. Status: nil or an Int32 set to -1 on every call. -> 0 | -1 }
function icc_reader_get_card_user_info(Handle: Int32; Unused: PAnsiChar; var Info: TCardUserInfo;
  Status: PInteger): Int32;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external OrvaneLibrary;

{ Buffer: at least ICC_MESSAGE_SIZE bytes; receives the GBK message of Code (codes not in the
  table: the message of -1). -> Buffer }
function get_error_message(Code: Int32; Buffer: PAnsiChar): PAnsiChar;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external OrvaneLibrary;

implementation

end.

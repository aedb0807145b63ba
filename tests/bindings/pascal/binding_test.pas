{ The Pascal units against libkorvel.so and liborvane.so: a virtual reader (binding-test-reader)
  on a pty and on virtual USB, each call's results and the commands the reader received.
  Usage: binding_test <binding-test-reader> <card file> }
program binding_test;

{$MODE DELPHI}

uses
  SysUtils, Classes, Process, Korvel, Orvane;

function setenv(Name, Value: PAnsiChar; Overwrite: Integer): Integer; cdecl; external 'c';

type
  TByteArray16 = array[0..15] of Byte;

var
  VirtualReader: TProcess;
  Failures: Integer = 0;

procedure Check(Condition: Boolean; const What: string);
begin
  if not Condition then
  begin
    Inc(Failures);
    WriteLn('FAILED: ', What);
  end;
end;

procedure CheckCode(Actual, Expected: Int32; const What: string);
begin
  Check(Actual = Expected, Format('%s gave %d (%s), expected %d', [What, Actual, KorvelResultText(Actual), Expected]));
end;

function Hex(Bytes: PByte; Count: Integer): string;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to Count - 1 do
    Result := Result + IntToHex(Bytes[I], 2);
end;

function ReaderLine: string;
var
  C: AnsiChar;
begin
  Result := '';
  while VirtualReader.Output.Read(C, 1) = 1 do
  begin
    if C = #10 then
      Exit;
    Result := Result + string(C);
  end;
  raise Exception.Create('the virtual reader ended');
end;

{ Sends a request and gives the answer's lines up to its closing 'end' or 'ok'. }
function Request(const Line: AnsiString): string;
var
  Text: AnsiString;
  Answer: string;
begin
  Text := Line + #10;
  VirtualReader.Input.Write(Text[1], Length(Text));
  Result := '';
  repeat
    Answer := ReaderLine;
    if (Answer <> 'end') and (Answer <> 'ok') then
      Result := Result + Answer + ';';
  until (Answer = 'end') or (Answer = 'ok');
end;

{ The commands received since the last call, as 'code data;' entries, against the expected ones. }
procedure ExpectSent(const Expected, What: string);
var
  Sent: string;
begin
  Sent := Request('log');
  Request('clear');
  Check(Sent = Expected, Format('%s: the reader received "%s", expected "%s"', [What, Sent, Expected]));
end;

procedure StartVirtualReader(const Program_, CardFile: string);
var
  Line: string;
begin
  VirtualReader := TProcess.Create(nil);
  VirtualReader.Executable := Program_;
  VirtualReader.Parameters.Add(CardFile);
  VirtualReader.Options := [poUsePipes];
  VirtualReader.Execute;
  repeat
    Line := ReaderLine;
    if Copy(Line, 1, 7) = 'serial ' then
      setenv('KORVEL_COM9', PAnsiChar(AnsiString(Copy(Line, 8, MaxInt))), 1);
    if Copy(Line, 1, 4) = 'usb ' then
      setenv('KORVEL_VIRTUAL_USB', PAnsiChar(AnsiString(Copy(Line, 5, MaxInt))), 1);
  until Line = 'ready';
end;

procedure VersionAndM1(Handle: Int32; const Link: string);
const
  Key: array[0..5] of Byte = ($A0, $A1, $A2, $A3, $A4, $A5);
var
  Version: array[0..4095] of AnsiChar;
  Serial: array[0..3] of Byte;
  Block: TByteArray16;
begin
  CheckCode(qx_getver(Handle, @Version[0]), QX_RESULT_OK, Link + ' qx_getver');
  Check(StrPas(PAnsiChar(@Version[0])) = '51582D56332E3130', Link + ' version text ' + StrPas(PAnsiChar(@Version[0])));
  ExpectSent('60;', Link + ' version');

  CheckCode(qx_card(Handle, 1, @Serial[0]), QX_RESULT_OK, Link + ' qx_card');
  Check(Hex(@Serial[0], 4) = '12345678', Link + ' serial number ' + Hex(@Serial[0], 4));
  CheckCode(qx_load_key(Handle, 0, 1, @Key[0]), QX_RESULT_OK, Link + ' qx_load_key');
  CheckCode(qx_authentication(Handle, 0, 1), QX_RESULT_OK, Link + ' qx_authentication');
  FillChar(Block, SizeOf(Block), 0);
  CheckCode(qx_read(Handle, 4, @Block[0]), QX_RESULT_OK, Link + ' qx_read');
  Check(Hex(@Block[0], 16) = '00112233445566778899AABBCCDDEEFF', Link + ' block 4 ' + Hex(@Block[0], 16));
  ExpectSent('42 01;43 00;44 0012345678;45 0001A0A1A2A3A4A5;46 0001;48 04;', Link + ' M1 block read');
end;

procedure Sle4442(Handle: Int32; const Link: string);
const
  Psc: array[0..2] of Byte = ($12, $34, $56);
var
  Data, Back: array[0..3] of Byte;
begin
  Data[0] := $C0; Data[1] := $FF; Data[2] := $EE; Data[3] := Ord(Link[1]);
  { a wrong PSC: the result folds it into -1, the reason tells }
  CheckCode(qx_checkpass_sle4442(Handle, @Data[0]), QX_RESULT_FAILED, Link + ' qx_checkpass_sle4442, wrong PSC');
  CheckCode(qx_last_reason(Handle), QX_REASON_READER_STATUS, Link + ' qx_last_reason after a wrong PSC');
  CheckCode(qx_last_reader_status(Handle), $66, Link + ' qx_last_reader_status after a wrong PSC');
  Check(Pos('66', KorvelReasonText(Handle)) > 0, Link + ' reason text ' + KorvelReasonText(Handle));
  CheckCode(qx_checkpass_sle4442(Handle, @Psc[0]), QX_RESULT_OK, Link + ' qx_checkpass_sle4442');
  CheckCode(qx_last_reason(Handle), QX_REASON_OK, Link + ' qx_last_reason after the right PSC');
  CheckCode(qx_write_4442(Handle, $40, 4, @Data[0]), QX_RESULT_OK, Link + ' qx_write_4442');
  FillChar(Back, SizeOf(Back), 0);
  CheckCode(qx_read_4442(Handle, $40, 4, @Back[0]), QX_RESULT_OK, Link + ' qx_read_4442');
  Check(Hex(@Back[0], 4) = Hex(@Data[0], 4), Link + ' SLE4442 read-back ' + Hex(@Back[0], 4));
  ExpectSent('A9 ' + Hex(@Data[0], 3) + ';A9 123456;A4 400004' + Hex(@Data[0], 4) + ';A3 400004;A3 400004;', Link + ' SLE4442 write');

  { bytes 0 to 3 are locked: the card keeps them and the read-back tells }
  CheckCode(qx_write_4442(Handle, 0, 2, @Data[0]), QX_RESULT_READ_BACK_DIFFERS, Link + ' qx_write_4442 on locked bytes');
  CheckCode(qx_read_4428(Handle, 2000, 1, @Back[0]), QX_RESULT_ADDRESS_OUT_OF_RANGE, Link + ' qx_read_4428 at 2000');
  ExpectSent('A4 000002' + Hex(@Data[0], 2) + ';A3 000002;', Link + ' refused writes');
end;

procedure KorvelOnLink(Port: Int32; const Link: string);
var
  Handle: Int32;
begin
  Handle := qx_init(Port, 115200);
  Check(Handle > 0, Format('%s qx_init(%d) gave %d', [Link, Port, Handle]));
  if Handle <= 0 then
    Exit;
  Request('clear');
  VersionAndM1(Handle, Link);
  Sle4442(Handle, Link);
  CheckCode(qx_exit(Handle), QX_RESULT_OK, Link + ' qx_exit');
end;

procedure OrvaneOnLink(const PortName, OpenCommands: string);
var
  Handle, Status: Int32;
  Info: TCardUserInfo;
begin
  Request('clear');
  Handle := icc_reader_open(PAnsiChar(AnsiString(PortName)));
  Check(Handle > 0, Format('icc_reader_open(%s) gave %d', [PortName, Handle]));
  if Handle <= 0 then
    Exit;
  FillChar(Info, SizeOf(Info), $EE);
  Status := 0;
  CheckCode(icc_reader_get_card_user_info(Handle, nil, Info, @Status), ICC_OK, PortName + ' card user info');
  Check(Status = -1, PortName + ' status');
  Check(StrPas(Info.Slot1) = '4403000000D15600000500ABCDEF1234', PortName + ' slot 1 ' + StrPas(Info.Slot1));
  Check(StrPas(Info.Slot4) = '440306199207081547', PortName + ' slot 4');
  Check(Hex(@Info.Slot5[0], 5) = 'CDF5B7BC00', PortName + ' slot 5 (GBK) ' + Hex(@Info.Slot5[0], 5));
  Check(Hex(@Info.Slot6[0], 2) = '3200', PortName + ' slot 6 ' + Hex(@Info.Slot6[0], 2));
  Check(Info.Slot5[5] = #$EE, PortName + ' slot 5 after its NUL keeps its bytes');
  ExpectSent(OpenCommands + 'E7;', PortName + ' card user info');
  CheckCode(icc_reader_close(Handle), ICC_OK, PortName + ' icc_reader_close');
end;

procedure OrvaneWithoutReader;
var
  Message: array[0..ICC_MESSAGE_SIZE - 1] of AnsiChar;
  Info: TCardUserInfo;
begin
  CheckCode(icc_reader_open('COM10'), ICC_ERR_OPEN_PORT, 'icc_reader_open(COM10)');
  CheckCode(icc_reader_open('usb'), ICC_ERR_OPEN_PORT, 'icc_reader_open(usb)');
  Check(get_error_message(ICC_ERR_OPEN_PORT, @Message[0]) = @Message[0], 'get_error_message returns the buffer');
  Check(Hex(@Message[0], 19) = 'B4F2BFAAB6C1D0B4C6F7B6CBBFDAB4EDCEF300', 'message of -4 ' + Hex(@Message[0], 19));
  get_error_message(-16, @Message[0]);
  Check(Hex(@Message[0], 9) = 'CEB4D6AAB4EDCEF300', 'message of -16');
  Check(SizeOf(TCardUserInfo) = 120, 'TCardUserInfo size');
  Check((PByte(@Info.Slot2) - PByte(@Info) = 33) and (PByte(@Info.Slot5) - PByte(@Info) = 71)
    and (PByte(@Info.Slot7) - PByte(@Info) = 104), 'TCardUserInfo offsets');
  ExpectSent('', 'Orvane without a reader');
end;

begin
  if ParamCount <> 2 then
  begin
    WriteLn('usage: binding_test <binding-test-reader> <card file>');
    Halt(2);
  end;
  StartVirtualReader(ParamStr(1), ParamStr(2));
  KorvelOnLink(8, 'serial');
  KorvelOnLink(QX_USB_PORT, 'usb');
  OrvaneOnLink('COM9', '60;');
  OrvaneOnLink('USB', '');
  OrvaneWithoutReader;
  VirtualReader.CloseInput;
  VirtualReader.WaitOnExit;
  VirtualReader.Free;
  if Failures > 0 then
  begin
    WriteLn(Failures, ' checks failed');
    Halt(1);
  end;
  WriteLn('all checks passed on the serial and the USB link');
end.

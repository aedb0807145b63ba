// The C# binding against libkorvel.so.1 and liborvane.so.1 under Mono (run where only the runtime
// package's versioned names are found): a virtual reader (binding-test-reader) on a pty and on
// virtual USB, each call's results, its failures' kinds and the commands the reader received.
// Usage: mono binding_test.exe <binding-test-reader> <card file>
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Runtime.InteropServices;
using Korvel;

static class BindingTest
{
    static Process virtualReader;
    static int failures;

    static void Check(bool condition, string what)
    {
        if (condition) return;
        ++failures;
        Console.WriteLine("FAILED: " + what);
    }

    static void Equal<T>(T actual, T expected, string what)
    {
        Check(EqualityComparer<T>.Default.Equals(actual, expected),
              string.Format("{0}: {1}, expected {2}", what, actual, expected));
    }

    static string Hex(byte[] bytes)
    {
        return BitConverter.ToString(bytes).Replace("-", "");
    }

    static void Throws<E>(Action action, Func<E, bool> holds, string what) where E : Exception
    {
        try {
            action();
            Check(false, what + ": no exception");
        } catch (E e) {
            Check(holds(e), what + ": " + e.Message);
        }
    }

    // Sends a request and gives the answer's lines up to its closing "end" or "ok".
    static string Request(string line)
    {
        virtualReader.StandardInput.WriteLine(line);
        virtualReader.StandardInput.Flush();
        var lines = new List<string>();
        for (string answer; (answer = virtualReader.StandardOutput.ReadLine()) != "end" && answer != "ok";) {
            if (answer == null) throw new Exception("the virtual reader ended");
            lines.Add(answer);
        }
        return string.Join(";", lines);
    }

    // The commands received since the last call, as "code data" entries, against the expected ones.
    static void ExpectSent(string expected, string what)
    {
        string sent = Request("log");
        Request("clear");
        Equal(sent, expected, what + ": the reader received");
    }

    static void StartVirtualReader(string program, string cardFile)
    {
        var start = new ProcessStartInfo(program, cardFile) {
            UseShellExecute = false, RedirectStandardInput = true, RedirectStandardOutput = true
        };
        virtualReader = Process.Start(start);
        for (string line; (line = virtualReader.StandardOutput.ReadLine()) != "ready";) {
            if (line == null) throw new Exception("the virtual reader did not start");
            if (line.StartsWith("serial ")) Environment.SetEnvironmentVariable("KORVEL_COM9", line.Substring(7));
            if (line.StartsWith("usb ")) Environment.SetEnvironmentVariable("KORVEL_VIRTUAL_USB", line.Substring(4));
        }
    }

    static void ReaderOnLink(int port, string link)
    {
        Request("clear");
        using (var reader = KorvelReader.Open(port)) {
            Request("clear");
            Equal(reader.Version(), "51582D56332E3130", link + " version");
            ExpectSent("60", link + " version");

            Equal(Hex(reader.M1Card(1)), "12345678", link + " serial number");
            reader.M1LoadKey(0, 1, new byte[] { 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5 });
            reader.M1Authenticate(0, 1);
            Equal(Hex(reader.M1Read(4)), "00112233445566778899AABBCCDDEEFF", link + " block 4");
            ExpectSent("42 01;43 00;44 0012345678;45 0001A0A1A2A3A4A5;46 0001;48 04", link + " M1 block read");

            var data = new byte[] { 0x5A, 0xA5, (byte)link.Length, 0x0F };
            reader.Sle4442CheckPsc(new byte[] { 0x12, 0x34, 0x56 });
            reader.Sle4442Write(0x50, data);
            Equal(Hex(reader.Sle4442Read(0x50, 4)), Hex(data), link + " SLE4442 read-back");
            ExpectSent("A9 123456;A4 500004" + Hex(data) + ";A3 500004;A3 500004", link + " SLE4442 write");

            Throws<KorvelException>(() => reader.Sle4442Write(0x00, new byte[] { 0x11, 0x22 }),
                e => e.Code == ResultCode.ReadBackDiffers && e.Function == "qx_write_4442"
                    && e.Meaning.Contains("read-back"),
                link + " write to locked bytes");
            Throws<ArgumentException>(() => reader.M1LoadKey(0, 1, new byte[5]), e => true, link + " 5-byte key");
            Throws<KorvelException>(() => reader.M1Read(8),
                e => e.GetType() == typeof(KorvelException) && e.Code == ResultCode.Failed
                    && e.Reason == Reason.ReaderStatus && e.Status == 0x09 && e.Message.Contains(e.Text),
                link + " block outside the authenticated sector");
            var buffer = new byte[1];
            Equal(KorvelNative.qx_read_4428(reader.Handle, 2000, 1, buffer), ResultCode.AddressOutOfRange,
                  link + " qx_read_4428 at 2000");
            ExpectSent("A4 0000021122;A3 000002;48 08", link + " refused calls");

            ExceptionKinds(reader, link);
            OutOfRange(reader, link);

            IdentityCard card = reader.ReadIdentity();
            Equal(card.Name, "王芳", link + " identity name");
            Equal(card.Sex + card.Nation, "女回族", link + " identity sex and nation");
            Equal(card.Address, "广东省深圳市南山区科技园南路18号", link + " identity address");
            Equal(card.IdNumber, "440306199207081547", link + " identity number");
            Equal(Hex(card.Photo), "0102030405", link + " identity photo");
            ExpectSent("53;01", link + " identity card");

            reader.Dispose();
            Throws<ObjectDisposedException>(() => reader.Version(), e => true, link + " closed reader");
        }
    }

    // Failures as the kinds callers branch on, provoked by the card or by the reader's answer.
    static void ExceptionKinds(KorvelReader reader, string link)
    {
        Throws<WrongKeyException>(() => reader.Sle4442CheckPsc(new byte[3]),
            e => e.Status == 0x66 && e.Reason == Reason.ReaderStatus && e.Function == "qx_checkpass_sle4442",
            link + " wrong PSC");
        Request("fault status 67");
        Throws<CardLockedException>(() => reader.Sle4442CheckPsc(new byte[] { 0x12, 0x34, 0x56 }),
            e => e.Status == 0x67, link + " locked card");
        reader.Sle4442CheckPsc(new byte[] { 0x12, 0x34, 0x56 });
        Request("fault status 04");
        Throws<NoCardException>(() => reader.M1Card(0), e => e.Status == 0x04 && e.Function == "qx_card",
            link + " no M1 card");
        Request("fault wrong_check");
        Throws<KorvelException>(() => reader.Version(),
            e => e.GetType() == typeof(KorvelException) && e.Reason == Reason.BadCheckByte && e.Status == -1,
            link + " bad check byte");
        ExpectSent("A9 000000;A9 123456;A9 123456;42 00;60", link + " exception kinds");
    }

    // Integers the C types cannot hold: refused before anything is sent.
    static void OutOfRange(KorvelReader reader, string link)
    {
        var calls = new Dictionary<string, Action> {
            { "SLE4442 write at 300", () => reader.Sle4442Write(300, new byte[] { 0x5A, 0x5A, 0x5A, 0x5A }) },
            { "SLE4442 write of 257 bytes", () => reader.Sle4442Write(0, new byte[257]) },
            { "M1 read of block 260", () => reader.M1Read(260) },
            { "SLE4442 read of 65540 bytes", () => reader.Sle4442Read(0, 65540) },
            { "SLE4442 read of -65280 bytes", () => reader.Sle4442Read(0, -65280) },
            { "M1 key for sector -1", () => reader.M1LoadKey(0, -1, new byte[6]) },
            { "APDU of 256 bytes", () => reader.ContactApdu(new byte[256]) },
        };
        foreach (var call in calls)
            Throws<ArgumentOutOfRangeException>(call.Value, e => true, link + " " + call.Key);
        ExpectSent("", link + " values out of range");
    }

    // A USB reader that hangs up mid-exchange is gone, not silent.
    static void ReaderGone()
    {
        using (var reader = KorvelReader.Open(ResultCode.UsbPort)) {
            Request("fault hang_up");
            Throws<ReaderGoneException>(() => reader.Version(),
                e => e.Reason == Reason.DeviceGone && e.Function == "qx_getver", "usb reader that hangs up");
        }
        ExpectSent("60", "usb reader that hangs up");
    }

    static void CardUserOnLink(string portName, string openCommands)
    {
        Request("clear");
        using (var reader = CardUserReader.Open(portName)) {
            if (portName == "USB") Equal(reader.Handle, 180, "USB handle");
            CardUserInfo info = reader.Read();
            Equal(info.Text(1), "4403000000D15600000500ABCDEF1234", portName + " slot 1");
            Equal(info.Text(5), "王芳", portName + " slot 5");
            Equal(info.Text(6), "2", portName + " slot 6");
            Equal(info.Text(7), "深圳市", portName + " slot 7");
            ExpectSent(openCommands + "E7", portName + " card user info");
        }
    }

    static void WithoutReader()
    {
        Environment.SetEnvironmentVariable("KORVEL_COM6", "/nonexistent/tty");
        Throws<OpenException>(() => KorvelReader.Open(5),
            e => e.Code == ResultCode.Failed && e.Function == "qx_init" && e.Text.Contains("/nonexistent/tty")
                && e.SystemError == 2,
            "qx_init on a missing port");
        Throws<KorvelException>(() => CardUserReader.Open("COM10"),
            e => e.Code == OrvaneNative.OpenPort && e.Text == "打开读写器端口错误", "icc_reader_open(COM10)");
        Equal(CardUserReader.ErrorMessage(-16), "未知错误", "message of -16");
        Equal(Marshal.SizeOf(typeof(CardUserInfo)), 120, "CardUserInfo size");
        Equal((int)Marshal.OffsetOf(typeof(CardUserInfo), "Slot2"), 33, "Slot2 offset");
        Equal((int)Marshal.OffsetOf(typeof(CardUserInfo), "Slot7"), 104, "Slot7 offset");
        ExpectSent("", "without a reader");
    }

    static int Main(string[] args)
    {
        if (args.Length != 2) {
            Console.WriteLine("usage: binding_test.exe <binding-test-reader> <card file>");
            return 2;
        }
        StartVirtualReader(args[0], args[1]);
        ReaderOnLink(8, "serial");
        ReaderOnLink(ResultCode.UsbPort, "usb");
        ReaderGone();
        CardUserOnLink("COM9", "60;");
        CardUserOnLink("USB", "");
        WithoutReader();
        virtualReader.StandardInput.Close();
        virtualReader.WaitForExit();
        if (failures > 0) {
            Console.WriteLine(failures + " checks failed");
            return 1;
        }
        Console.WriteLine("all checks passed on the serial and the USB link");
        return 0;
    }
}

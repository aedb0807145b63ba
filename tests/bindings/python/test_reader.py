"""korvel.Reader and the typed raw functions against the virtual reader, on both links."""
import ctypes
import errno
import gc
import importlib.metadata
import os
import pickle

import pytest

import korvel
from korvel import errors

KEY = bytes.fromhex("A0A1A2A3A4A5")
PSC = bytes.fromhex("123456")


def open_m1_sector_1(reader):
    reader.m1_card(1)
    reader.m1_load_key(0, 1, KEY)
    reader.m1_authenticate(0, 1)


def test_version_is_the_answer_in_hex(reader, virtual_reader):
    assert reader.version() == b"QX-V3.10".hex().upper()
    assert virtual_reader.sent() == [(0x60, b"")]


def test_m1_block_read_and_write(reader, virtual_reader):
    assert reader.m1_card(1) == bytes.fromhex("12345678")
    reader.m1_load_key(0, 1, KEY)
    reader.m1_authenticate(0, 1)
    assert reader.m1_read(4) == bytes.fromhex("00112233445566778899AABBCCDDEEFF")
    block = bytes(range(0xF0, 0x100))
    reader.m1_write(5, block)
    assert reader.m1_read(5) == block
    assert virtual_reader.sent() == [
        (0x42, b"\x01"),
        (0x43, b"\x00"),
        (0x44, bytes.fromhex("0012345678")),
        (0x45, b"\x00\x01" + KEY),
        (0x46, b"\x00\x01"),
        (0x48, b"\x04"),
        (0x49, b"\x05" + block),
        (0x48, b"\x05"),
    ]


def test_m1_value_block(reader, virtual_reader):
    open_m1_sector_1(reader)
    virtual_reader.sent()
    reader.m1_init_value(6, 1000)
    reader.m1_increment(6, 0xFFFF)
    reader.m1_decrement(6, 35)
    assert reader.m1_read_value(6) == 1000 + 0xFFFF - 35
    assert virtual_reader.sent() == [
        (0x4A, bytes.fromhex("06000003E8")),
        (0x4B, bytes.fromhex("060000FFFF")),
        (0x4C, bytes.fromhex("0600000023")),
        (0x4D, b"\x06"),
    ]


def test_sle4442_write_is_read_back(reader, virtual_reader):
    data = bytes.fromhex("C0FFEE") + reader.handle.to_bytes(2, "big")
    reader.sle4442_check_psc(PSC)
    reader.sle4442_write(0x60, data)
    assert reader.sle4442_read(0x60, len(data)) == data
    length = len(data).to_bytes(2, "big")
    assert virtual_reader.sent() == [
        (0xA9, PSC),
        (0xA4, b"\x60" + length + data),
        (0xA3, b"\x60" + length),
        (0xA3, b"\x60" + length),
    ]


def test_contactless_cpu_card_apdu(reader, virtual_reader):
    ats = reader.cl_activate()
    assert ats == bytes.fromhex("0C788070024B4F5256454C31")
    assert reader.cl_apdu(bytes.fromhex("0084000008")) == bytes.fromhex("11223344556677889000")
    assert virtual_reader.sent() == [(0x50, b""), (0x54, bytes.fromhex("00000084000008"))]


def test_contact_cpu_and_sam_cards(reader, virtual_reader):
    user = reader.cpu_reset(0)
    sam = reader.cpu_reset(1)
    assert user == korvel.Atr(bytes.fromhex("3B6800000073C84012009000"), 0)
    assert sam == korvel.Atr(bytes.fromhex("3BD818008131FE45803180664090A416FE"), 1)
    assert reader.cpu_apdu(bytes.fromhex("0084000004")) == bytes.fromhex("A1B2C3D49000")
    assert virtual_reader.sent() == [
        (0x30, b"\x00"), (0x31, bytes.fromhex("030103")),
        (0x30, b"\x01"), (0x31, bytes.fromhex("030103")),
        (0x32, bytes.fromhex("00050084000004")),
    ]


def test_identity_card_record_with_its_texts(reader, virtual_reader):
    card = reader.read_identity()
    assert card == korvel.IdentityCard(
        name="王芳", sex="女", nation="回族", birth="19920708", address="广东省深圳市南山区科技园南路18号",
        id_number="440306199207081547", department="深圳市公安局南山分局", expire_day="2012070820320708",
        photo=bytes.fromhex("0102030405"))
    assert virtual_reader.sent() == [(0x53, b""), (0x01, b"")]


def test_magnetic_stripe_pin_pad_and_lcd(reader, virtual_reader):
    tracks = reader.read_magnetic_stripe(5)
    assert tracks == korvel.Tracks(b"%B6222020200112233^ZHANG/SAN^2812101?", b";6222020200112233=2812101?", b"")
    assert reader.read_pin(30) == b"123456"
    reader.lcd_write(1, 2, "Hi")
    assert virtual_reader.sent() == [
        (0x36, b"\x05"), (0x38, b"\x1E"), (0x15, bytes.fromhex("01024800")), (0x15, bytes.fromhex("01036900")),
    ]


def test_failures_carry_the_code_and_the_reason(reader, virtual_reader):
    reader.sle4442_check_psc(PSC)
    open_m1_sector_1(reader)
    virtual_reader.sent()
    with pytest.raises(korvel.KorvelError) as verify:
        reader.sle4442_write(0, b"\x11\x22")  # bytes 0 to 3 are locked: the read-back tells
    assert (verify.value.function, verify.value.code) == ("qx_write_4442", errors.QX_RESULT_READ_BACK_DIFFERS)
    assert verify.value.meaning == korvel.describe(errors.QX_RESULT_READ_BACK_DIFFERS)
    with pytest.raises(korvel.KorvelError) as status:
        reader.m1_read(8)  # sector 2 is not authenticated
    assert type(status.value) is korvel.KorvelError
    assert (status.value.code, status.value.reason, status.value.status) == (-1, errors.QX_REASON_READER_STATUS, 0x09)
    assert status.value.text and status.value.text in str(status.value) and "-1" in str(status.value)
    assert virtual_reader.sent() == [
        (0xA4, bytes.fromhex("0000021122")), (0xA3, bytes.fromhex("000002")), (0x48, b"\x08"),
    ]


# (call, fault the reader answers with or None, exception, function, code, reason, status)
KINDS = {
    "wrong-psc": (lambda r: r.sle4442_check_psc(b"\0\0\0"), None, korvel.WrongKeyError, "qx_checkpass_sle4442",
                  -1, errors.QX_REASON_READER_STATUS, 0x66),
    "wrong-key": (lambda r: (r.m1_card(1), r.m1_load_key(0, 2, bytes(6)), r.m1_authenticate(0, 2)), None,
                  korvel.WrongKeyError, "qx_authentication", -1, errors.QX_REASON_READER_STATUS, 0x08),
    "locked": (lambda r: r.sle4442_check_psc(PSC), "status 67", korvel.CardLockedError, "qx_checkpass_sle4442",
               -1, errors.QX_REASON_READER_STATUS, 0x67),
    "no-m1-card": (lambda r: r.m1_card(0), "status 04", korvel.NoCardError, "qx_card", -1,
                   errors.QX_REASON_READER_STATUS, 0x04),
    "no-identity-card": (lambda r: r.read_identity(), "status 80", korvel.NoCardError, "qx_start_i_d_utf8", -1,
                         errors.QX_REASON_READER_STATUS, 0x80),
    "bad-check-byte": (lambda r: r.beep(1), "wrong_check", korvel.KorvelError, "qx_beep", -1,
                       errors.QX_REASON_BAD_CHECK_BYTE, None),
    "clock-range": (lambda r: r.set_clock(2024, 1, 1, 0, 0, 0), None, korvel.OutOfRangeError, "qx_setreadertime",
                    errors.QX_RESULT_CLOCK_OUT_OF_RANGE, errors.QX_REASON_OK, None),
}


@pytest.mark.parametrize("call, fault, kind, function, code, reason, status", KINDS.values(), ids=KINDS.keys())
def test_exception_kinds(reader, virtual_reader, call, fault, kind, function, code, reason, status):
    if fault:
        virtual_reader.fault(fault)
    with pytest.raises(korvel.KorvelError) as raised:
        call(reader)
    error = raised.value
    assert type(error) is kind
    assert (error.function, error.code, error.reason, error.status) == (function, code, reason, status)
    assert error.text
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is kind and str(copy) == str(error)
    assert vars(copy) == vars(error)
    reader.sle4442_check_psc(PSC)  # sets the error counter back after a wrong PSC


def test_a_reader_that_hangs_up_is_gone(virtual_reader):
    with korvel.Reader(korvel.USB) as reader:
        virtual_reader.fault("hang_up")
        with pytest.raises(korvel.ReaderGoneError) as raised:
            reader.version()
    assert (raised.value.function, raised.value.reason) == ("qx_getver", errors.QX_REASON_DEVICE_GONE)


def test_a_range_error_is_a_value_error():
    assert issubclass(korvel.OutOfRangeError, ValueError)
    assert not issubclass(korvel.WrongKeyError, ValueError)


def filled(size):
    return (ctypes.c_uint8 * size)(*([0xEE] * size))


# Integers that ctypes would cut to fit: the call is refused before anything is sent or written.
RAW_OUT_OF_RANGE = {
    "sle4442-write-address-300": lambda lib, h, buf: lib.qx_write_4442(h, 300, 4, buf),
    "m1-read-block-260": lambda lib, h, buf: lib.qx_read(h, 260, buf),
    "sle4442-read-length-65540": lambda lib, h, buf: lib.qx_read_4442(h, 0, 65540, buf),
    "sle4442-read-length-negative": lambda lib, h, buf: lib.qx_read_4442(h, 0, -65280, buf),
    "sle4428-read-address-40000": lambda lib, h, buf: lib.qx_read_4428(h, 40000, 1, buf),
    "beep-65536": lambda lib, h, buf: lib.qx_beep(h, 65536),
    "handle-2**31": lambda lib, h, buf: lib.qx_read(2**31, 4, buf),
    "baud-negative": lambda lib, h, buf: lib.qx_set_baudrate(h, -1),
}


@pytest.mark.parametrize("call", RAW_OUT_OF_RANGE.values(), ids=RAW_OUT_OF_RANGE.keys())
def test_raw_functions_refuse_integers_their_c_type_cannot_hold(reader, virtual_reader, call):
    buffer = filled(64)
    with pytest.raises(ValueError, match="outside its C type"):
        call(reader.lib, reader.handle, buffer)
    assert bytes(buffer) == b"\xEE" * 64
    assert virtual_reader.sent() == []


WRAPPER_OUT_OF_RANGE = {
    "sle4442-write-address-300": lambda r: r.sle4442_write(300, b"ZZZZ"),
    "sle4442-write-257-bytes": lambda r: r.sle4442_write(0, bytes(257)),
    "m1-read-block-260": lambda r: r.m1_read(260),
    "m1-value-2**32": lambda r: r.m1_init_value(4, 2**32),
    "sle4442-read-length-65540": lambda r: r.sle4442_read(0, 65540),
    "sle4442-read-length-negative": lambda r: r.sle4442_read(0, -65280),
    "eeprom-read-length-2**32": lambda r: r.read_eeprom(0, 2**32),
    "pin-wait-256": lambda r: r.read_pin(256),
    "stripe-wait-negative": lambda r: r.read_magnetic_stripe(-1),
    "apdu-256-bytes": lambda r: r.cpu_apdu(bytes(256)),
    "cpu-reset-slot-256": lambda r: r.cpu_reset(256),
    "lcd-256-characters": lambda r: r.lcd_write(0, 0, "x" * 256),
    "lcd-row-256": lambda r: r.lcd_write(256, 0, "x"),
}


@pytest.mark.parametrize("call", WRAPPER_OUT_OF_RANGE.values(), ids=WRAPPER_OUT_OF_RANGE.keys())
def test_reader_calls_refuse_values_out_of_range(reader, virtual_reader, call):
    with pytest.raises(ValueError):
        call(reader)
    assert virtual_reader.sent() == []


def test_wrong_sizes_are_refused_before_the_call(reader, virtual_reader):
    with pytest.raises(ValueError):
        reader.m1_load_key(0, 1, KEY[:5])
    with pytest.raises(ValueError):
        reader.m1_write(4, bytes(15))
    with pytest.raises(ValueError):
        reader.sle4442_check_psc(b"\x12\x34")
    assert virtual_reader.sent() == []


def test_raw_functions_carry_the_header_types(reader, virtual_reader):
    lib, handle = reader.lib, reader.handle
    clock = [ctypes.c_uint16() for _ in range(6)]
    assert lib.qx_getreadertime(handle, *map(ctypes.byref, clock)) == 0
    assert [c.value for c in clock] == [11, 11, 2, 9, 4, 45]

    # a pointer-wide handle and pointers handed out by the library
    identity = lib.QX_start_i_d(handle)
    assert identity not in (-1, 0)
    try:
        assert lib.QX_i_d_query_id_number(identity) == b"440306199207081547"
        assert lib.QX_i_d_query_photo_len(identity) == 5
        assert bytes(lib.QX_i_d_query_photo(identity)[:5]) == bytes.fromhex("0102030405")
    finally:
        lib.QX_end_i_d(identity)

    data = (ctypes.c_uint8 * 1)()
    assert lib.qx_read_4428(handle, 2000, 1, data) == errors.QX_RESULT_ADDRESS_OUT_OF_RANGE
    assert lib.qx_read_4428(handle, -1, 1, data) == errors.QX_RESULT_ADDRESS_OUT_OF_RANGE
    assert virtual_reader.sent() == [(0x25, b""), (0x53, b""), (0x01, b"")]


@pytest.mark.parametrize("port, refused",
                         [(8, errors.QX_RESULT_FAILED), (korvel.USB, errors.QX_RESULT_USB_ALREADY_CLOSED)],
                         ids=["serial", "usb"])
def test_a_forgotten_reader_is_closed_when_collected(virtual_reader, port, refused):
    reader = korvel.Reader(port)
    lib, handle = reader.lib, reader.handle
    del reader
    gc.collect()
    assert lib.qx_exit(handle) == refused
    with korvel.Reader(port) as again:
        assert again.handle > 0


def test_closed_reader_refuses_calls(virtual_reader):
    reader = korvel.Reader(korvel.USB)
    virtual_reader.sent()
    reader.close()
    reader.close()
    with pytest.raises(ValueError):
        reader.version()
    assert virtual_reader.sent() == []


@pytest.mark.parametrize(
    "kwargs, function",
    [({"port": 5}, "qx_init"), ({"device": "/nonexistent/tty"}, "QX_init_comm")],
    ids=["port", "device"],
)
def test_a_port_that_does_not_open_says_why(monkeypatch, virtual_reader, kwargs, function):
    monkeypatch.setenv("KORVEL_COM6", "/nonexistent/tty")
    with pytest.raises(korvel.OpenError) as raised:
        korvel.Reader(**kwargs)
    assert (raised.value.function, raised.value.code) == (function, errors.QX_RESULT_FAILED)
    assert raised.value.system_error == errno.ENOENT
    assert "/nonexistent/tty" in raised.value.text


def test_package_metadata_and_type_information():
    assert importlib.metadata.version("korvel") == korvel.__version__
    assert os.path.isfile(os.path.join(os.path.dirname(korvel.__file__), "py.typed"))


def test_a_missing_library_names_the_setting():
    with pytest.raises(OSError, match="KORVEL_LIBRARY"):
        korvel.korvel_library("/nonexistent/libkorvel.so.1")

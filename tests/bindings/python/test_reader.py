"""korvel.Reader and the typed raw functions against the virtual reader, on both links."""
import ctypes

import pytest

import korvel

KEY = bytes.fromhex("A0A1A2A3A4A5")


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


def test_sle4442_write_is_read_back(reader, virtual_reader):
    data = bytes.fromhex("C0FFEE") + reader.handle.to_bytes(2, "big")
    reader.sle4442_check_psc(bytes.fromhex("123456"))
    reader.sle4442_write(0x60, data)
    assert reader.sle4442_read(0x60, len(data)) == data
    length = len(data).to_bytes(2, "big")
    assert virtual_reader.sent() == [
        (0xA9, bytes.fromhex("123456")),
        (0xA4, b"\x60" + length + data),
        (0xA3, b"\x60" + length),
        (0xA3, b"\x60" + length),
    ]


@pytest.mark.parametrize(
    "call, function, code, sent",
    [
        # bytes 0 to 3 are locked: the card keeps them and the read-back tells
        (lambda r: r.sle4442_write(0, b"\x11\x22"), "qx_write_4442", korvel.errors.VERIFY,
         [(0xA4, bytes.fromhex("0000021122")), (0xA3, bytes.fromhex("000002"))]),
        # sector 2 is not authenticated
        (lambda r: r.m1_read(8), "qx_read", korvel.errors.ERROR, [(0x48, b"\x08")]),
    ],
    ids=["verify", "reader-status"],
)
def test_failures_raise_with_code_and_meaning(reader, virtual_reader, call, function, code, sent):
    reader.sle4442_check_psc(bytes.fromhex("123456"))
    open_m1_sector_1(reader)
    virtual_reader.sent()
    with pytest.raises(korvel.KorvelError) as raised:
        call(reader)
    assert (raised.value.function, raised.value.code) == (function, code)
    assert raised.value.meaning == korvel.describe(code)
    assert str(code) in str(raised.value) and raised.value.meaning in str(raised.value)
    assert virtual_reader.sent() == sent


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
    assert lib.qx_read_4428(handle, 2000, 1, data) == korvel.errors.ADDRESS
    assert lib.qx_read_4428(handle, -1, 1, data) == korvel.errors.ADDRESS
    assert virtual_reader.sent() == [(0x25, b""), (0x53, b""), (0x01, b"")]


def test_closed_reader_refuses_calls(virtual_reader):
    reader = korvel.Reader(korvel.USB)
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
def test_a_port_that_does_not_open_raises(monkeypatch, virtual_reader, kwargs, function):
    monkeypatch.setenv("KORVEL_COM6", "/nonexistent/tty")
    with pytest.raises(korvel.KorvelError) as raised:
        korvel.Reader(**kwargs)
    assert (raised.value.function, raised.value.code) == (function, korvel.errors.ERROR)


def test_a_missing_library_names_the_setting():
    with pytest.raises(OSError, match="KORVEL_LIBRARY"):
        korvel.korvel_library("/nonexistent/libkorvel.so.1")

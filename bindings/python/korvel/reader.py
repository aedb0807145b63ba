"""A reader opened through Korvel, with the common calls of every family in Python's terms: bytes in
and out, failures as KorvelError subclasses that say why. Every other function is at hand through
Reader.lib and Reader.handle.

Every integer is checked against the C type it is passed as (and against the range the function
reads of it) before anything is sent; every output buffer is as large as the function may write.
"""
import ctypes
import os
import weakref
from typing import Any, Callable, Iterable, NamedTuple, Optional, Tuple, TypeVar, Union

from . import native
from .errors import QX_REASON_READER_STATUS, KorvelError, OpenError, error_class

USB = 100
"""The port number of the first USB reader (100..117 all open it); n below opens COM(n+1)."""

MAX_REPLY = (4085 - 1) // 2
"""The most data bytes one answer brings (qx_getver's 4085 characters are 2 per byte and a NUL):
the size of every buffer a function fills with the whole reply."""

VERSION_SIZE = 4085
TRACK_SIZE = 255
PIN_SIZE = 255
PHOTO_SIZE = 1024

Bytes = Union[bytes, bytearray, memoryview]
Opened = TypeVar("Opened", bound="OpenReader")


def in_range(name: str, value: int, low: int, high: int) -> int:
    """value, or ValueError when it lies outside low..high (nothing is sent)."""
    if not isinstance(value, int):
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__))
    if not low <= value <= high:
        raise ValueError("%s is %d, outside %d..%d; nothing was sent" % (name, value, low, high))
    return value


def _bytes_in(data: Bytes, size: Optional[int] = None, name: str = "data",
              most: int = 255) -> "ctypes.Array[ctypes.c_uint8]":
    data = bytes(data)
    if size is not None and len(data) != size:
        raise ValueError("%s must hold %d bytes, not %d" % (name, size, len(data)))
    in_range("the length of " + name, len(data), 0, most)
    return (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0"))


def _buffer(size: int) -> "ctypes.Array[ctypes.c_uint8]":
    return (ctypes.c_uint8 * max(size, 1))()


def failure(lib: native.Library, function: str, code: int, handle: int) -> KorvelError:
    """The exception of a failed call, with the reason the library keeps for the handle."""
    reason = lib.qx_last_reason(handle)
    status = lib.qx_last_reader_status(handle) if reason == QX_REASON_READER_STATUS else None
    text = read_text(lambda buffer, capacity: lib.qx_last_reason_text(handle, buffer, capacity))
    return error_class(function, code, reason, status)(function, code, text, reason, status,
                                                       lib.qx_last_system_error(handle))


def read_text(call: Callable[[Any, int], int], encoding: str = "ascii") -> str:
    """A text of a function that writes at most capacity - 1 bytes and a NUL and returns the whole
    text's length: asked for its length first, then read into a buffer that holds it."""
    length = call(None, 0)
    buffer = ctypes.create_string_buffer(length + 1)
    call(buffer, len(buffer))
    return buffer.value.decode(encoding)


class OpenReader:
    """What a reader opened through Korvel and one opened through Orvane share: the handle, close()
    (also when the object is dropped without it) and the with statement."""

    handle = 0

    def _attach(self, handle: int, close: Callable[[int], Any]) -> None:
        self.handle = handle
        self._finalizer = weakref.finalize(self, close, handle)

    def close(self) -> None:
        if self.handle > 0:
            self._finalizer()
        self.handle = 0

    def __enter__(self: Opened) -> Opened:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def _live(self) -> int:
        if self.handle < 1:
            raise ValueError("the reader is closed")
        return self.handle


class Atr(NamedTuple):
    """A contact card's answer to reset, and 1 when it announces protocol T=1, else 0."""

    atr: bytes
    protocol: int


class Tracks(NamedTuple):
    """The three tracks of a magnetic stripe swipe, as read."""

    track1: bytes
    track2: bytes
    track3: bytes


class IdentityCard(NamedTuple):
    """An identity card's record: its texts as on the card, and the raw photo (for the outside decoder)."""

    name: str
    sex: str
    nation: str
    birth: str
    address: str
    id_number: str
    department: str
    expire_day: str
    photo: bytes


IDENTITY_TEXTS = IdentityCard._fields[:-1]


class Reader(OpenReader):
    """Reader(8) opens COM9, Reader(korvel.USB) the USB reader, Reader(device="/dev/ttyUSB0") a
    serial device by its name. Use it in a with statement, or call close(); a reader dropped
    without either is closed when it is collected."""

    def __init__(self, port: Optional[int] = None, *, device: Optional[str] = None, baud: int = 115200,
                 library: Optional[str] = None) -> None:
        if (port is None) == (device is None):
            raise TypeError("give either a port number or a device name")
        self.lib = native.korvel_library(library)
        if device is not None:
            function, handle = "QX_init_comm", self.lib.QX_init_comm(os.fsencode(device), baud)
        else:
            function, handle = "qx_init", self.lib.qx_init(port, baud)
        if handle < 1:
            raise self._open_failure(function, handle)
        self._attach(handle, self.lib.qx_exit)

    def _open_failure(self, function: str, code: int) -> OpenError:
        lib = self.lib
        device = read_text(lib.qx_last_open_device)
        message = read_text(lib.qx_last_open_message)
        return OpenError(function, code, "%s: %s" % (device, message), system_error=lib.qx_last_open_system_error())

    def _call(self, function: str, *args: Any) -> None:
        """Calls a function on this reader's handle; a result other than 0 raises."""
        handle = self._live()
        code = getattr(self.lib, function)(handle, *args)
        if code != 0:
            raise failure(self.lib, function, code, handle)

    # ---- Reader control ----

    def version(self) -> str:
        """The reader's version answer as the library gives it: upper-case hex text."""
        buffer = ctypes.create_string_buffer(VERSION_SIZE)
        self._call("qx_getver", buffer)
        return buffer.value.decode("ascii")

    def beep(self, duration: int) -> None:
        self._call("qx_beep", duration)

    def reset(self) -> None:
        self._call("qx_reset")

    def clock(self) -> Tuple[int, int, int, int, int, int]:
        """The reader's clock: year (0..99), month, day, hour, minute, second."""
        values = [ctypes.c_uint16() for _ in range(6)]
        self._call("qx_getreadertime", *map(ctypes.byref, values))
        year, month, day, hour, minute, second = (v.value for v in values)
        return year, month, day, hour, minute, second

    def set_clock(self, year: int, month: int, day: int, hour: int, minute: int, second: int) -> None:
        """year 0..99; a value outside its range raises OutOfRangeError (a ValueError)."""
        self._call("qx_setreadertime", year, month, day, hour, minute, second)

    def read_eeprom(self, offset: int, length: int) -> bytes:
        native.check_range("length", length, native.u32)
        data = _buffer(max(length, MAX_REPLY))
        self._call("qx_srd_eeprom", offset, length, data)
        return bytes(data)[:length]

    def write_eeprom(self, offset: int, data: Bytes) -> None:
        self._call("qx_swr_eeprom", offset, len(data), _bytes_in(data, most=4088))

    # ---- M1 contactless cards ----

    def m1_card(self, mode: int = 0) -> bytes:
        """Request, anticollision and select (mode 0: idle cards, 1: halted ones too); the card's
        4-byte serial number as received."""
        serial = _buffer(4)
        self._call("qx_card", mode, serial)
        return bytes(serial)

    def m1_load_key(self, mode: int, sector: int, key: Bytes) -> None:
        """mode 0 keeps a key A, 4 a key B, for the sector."""
        self._call("qx_load_key", mode, sector, _bytes_in(key, 6, "key"))

    def m1_authenticate(self, mode: int, sector: int) -> None:
        self._call("qx_authentication", mode, sector)

    def m1_read(self, block: int) -> bytes:
        data = _buffer(MAX_REPLY)
        self._call("qx_read", block, data)
        return bytes(data)[:16]

    def m1_write(self, block: int, data: Bytes) -> None:
        self._call("qx_write", block, _bytes_in(data, 16))

    def m1_read_value(self, block: int) -> int:
        value = ctypes.c_uint32()
        self._call("qx_readval", block, ctypes.byref(value))
        return value.value

    def m1_init_value(self, block: int, value: int) -> None:
        self._call("qx_initval", block, value)

    def m1_increment(self, block: int, amount: int) -> None:
        self._call("qx_increment", block, amount)

    def m1_decrement(self, block: int, amount: int) -> None:
        self._call("qx_decrement", block, amount)

    def m1_halt(self) -> None:
        self._call("qx_halt")

    # ---- Contactless CPU cards ----

    def cl_activate(self) -> bytes:
        """Activates the card in the field; its answer to select (ATS), the SAK left out."""
        length, answer = ctypes.c_uint8(), _buffer(MAX_REPLY)
        self._call("qx_card_pro", ctypes.byref(length), answer)
        return bytes(answer)[:length.value]

    def cl_apdu(self, apdu: Bytes, lead_byte: int = 0, frame_size: int = 0) -> bytes:
        """One APDU to the activated card; the response data followed by SW1 SW2."""
        length, answer = ctypes.c_uint8(), _buffer(MAX_REPLY)
        self._call("qx_pro_commandlink", len(apdu), _bytes_in(apdu, name="apdu"), ctypes.byref(length), answer,
                   lead_byte, frame_size)
        return bytes(answer)[:length.value]

    # ---- Contact CPU and SAM cards ----

    def cpu_reset(self, slot: int = 0, parameters: Iterable[int] = (3, 1, 3)) -> Atr:
        """Chooses the contact slot (0 the user card, 1 to 4 the SAM slots) and powers its card up."""
        reset1, reset2, reset3 = parameters
        self._call("qx_setcpu", slot)
        length, atr, protocol = ctypes.c_uint8(), _buffer(MAX_REPLY), ctypes.c_uint8()
        self._call("qx_cpureset", reset1, reset2, reset3, ctypes.byref(length), atr, ctypes.byref(protocol))
        return Atr(bytes(atr)[:length.value], protocol.value)

    def cpu_apdu(self, apdu: Bytes, selector: int = 0) -> bytes:
        """One APDU to the card of the slot last reset; the response data followed by SW1 SW2."""
        length, response = ctypes.c_uint8(), _buffer(MAX_REPLY)
        self._call("qx_cpuapdu", selector, len(apdu), _bytes_in(apdu, name="apdu"), ctypes.byref(length), response,
                   0)
        return bytes(response)[:length.value]

    # ---- Memory cards ----

    def sle4442_check_psc(self, psc: Bytes) -> None:
        """Presents the 3-byte PSC that opens an SLE4442 card for writing; a wrong one raises
        WrongKeyError, a card whose error counter ran out CardLockedError."""
        self._call("qx_checkpass_sle4442", _bytes_in(psc, 3, "psc"))

    def sle4442_tries_left(self) -> int:
        handle = self._live()
        count = self.lib.qx_readcount_sle4442(handle)
        if count < 0:
            raise failure(self.lib, "qx_readcount_sle4442", count, handle)
        return count

    def sle4442_read(self, address: int, length: int) -> bytes:
        native.check_range("length", length, native.u16)
        data = _buffer(length)
        self._call("qx_read_4442", address, length, data)
        return bytes(data)[:length]

    def sle4442_write(self, address: int, data: Bytes) -> None:
        """Writes and reads back: a card that did not keep the bytes raises KorvelError -129."""
        self._call("qx_write_4442", address, len(data), _bytes_in(data, most=256))

    def sle4428_read(self, address: int, length: int) -> bytes:
        native.check_range("length", length, native.i16)
        data = _buffer(length)
        self._call("qx_read_4428", address, length, data)
        return bytes(data)[:length]

    def sle4428_write(self, address: int, data: Bytes) -> None:
        self._call("qx_write_4428", address, len(data), _bytes_in(data, most=1024))

    def sle4428_check_psc(self, psc: Bytes) -> None:
        self._call("qx_checkpass_sle4428", _bytes_in(psc, 2, "psc"))

    # ---- Identity card ----

    def read_identity(self) -> IdentityCard:
        """Reads the identity card in the field: its texts decoded from the card (UTF-8 whatever the
        code page), its raw photo."""
        handle = self._live()
        identity = self.lib.qx_start_i_d_utf8(handle)
        if identity == -1:
            raise failure(self.lib, "qx_start_i_d_utf8", -1, handle)
        try:
            texts = [self._identity_text(identity, field) for field in IDENTITY_TEXTS]
            photo = _buffer(PHOTO_SIZE)
            self.lib.QX_i_d_query_photo_2(identity, photo)
            return IdentityCard(*texts, bytes(photo)[:self.lib.QX_i_d_query_photo_len(identity)])
        finally:
            self.lib.QX_end_i_d(identity)

    def _identity_text(self, identity: int, field: str) -> str:
        query = getattr(self.lib, "qx_i_d_query_%s_utf8" % field)
        return read_text(lambda buffer, capacity: query(identity, buffer, capacity), "utf-8")

    # ---- Magnetic stripe and PIN pad ----

    def read_magnetic_stripe(self, wait_seconds: int) -> Tracks:
        """Waits up to wait_seconds (0..255) for a swipe."""
        in_range("wait_seconds", wait_seconds, 0, 255)
        buffers = [_buffer(TRACK_SIZE) for _ in range(3)]
        lengths = [ctypes.c_uint32() for _ in range(3)]
        track1, track2, track3 = buffers
        length1, length2, length3 = map(ctypes.byref, lengths)
        self._call("qx_readmagcardall", wait_seconds, track1, length1, track2, length2, track3, length3)
        return Tracks(*(bytes(b)[:n.value] for b, n in zip(buffers, lengths)))

    def read_pin(self, wait_seconds: int) -> bytes:
        """Waits up to wait_seconds (0..255) for an entry on the PIN pad; the characters typed."""
        in_range("wait_seconds", wait_seconds, 0, 255)
        length, pin = ctypes.c_uint8(), _buffer(PIN_SIZE)
        self._call("qx_getinputpass", wait_seconds, ctypes.byref(length), pin)
        return bytes(pin)[:length.value]

    # ---- LCD ----

    def lcd_init(self) -> None:
        self._call("qx_lcdinit")

    def lcd_clear(self, value: int = 0) -> None:
        self._call("qx_lcdclrscrn", value)

    def lcd_backlight(self, value: int) -> None:
        self._call("qx_ctlbacklight", value)

    def lcd_write(self, row: int, position: int, text: str) -> None:
        """Text of printable ASCII (up to 255 characters), each drawn by the reader's own font."""
        data = text.encode("ascii")
        in_range("the length of text", len(data), 0, 255)
        self._call("qx_dispsingleinfo", row, position, data)

    def lcd_show(self, row: int, position: int, text: str) -> None:
        """Text in GB2312 (up to 127 characters), drawn from chs16.fon in the current directory."""
        in_range("the length of text", len(text), 0, 127)
        self._call("qx_dispinfo", row, position, len(text), text.encode("gb2312") + b"\0")

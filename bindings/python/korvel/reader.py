"""A reader opened through Korvel, with the common calls in Python's terms: bytes in and out,
failures as KorvelError. Every other function is at hand through Reader.lib and Reader.handle."""
import ctypes
import os

from . import native
from .errors import KorvelError

USB = 100
"""The port number of the first USB reader (100..117 all open it); n below opens COM(n+1)."""


def _bytes_in(data, size=None, name="data"):
    data = bytes(data)
    if size is not None and len(data) != size:
        raise ValueError("%s must hold %d bytes, not %d" % (name, size, len(data)))
    return (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0"))


def _check(function, code):
    if code != 0:
        raise KorvelError(function, code)


class OpenReader:
    """What a reader opened through Korvel and one opened through Orvane share: the handle, close()
    and the with statement."""

    handle = 0

    def _close_handle(self):
        raise NotImplementedError

    def close(self):
        if self.handle > 0:
            self._close_handle()
        self.handle = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _live(self):
        if self.handle < 1:
            raise ValueError("the reader is closed")
        return self.handle


class Reader(OpenReader):
    """Reader(8) opens COM9, Reader(korvel.USB) the USB reader, Reader(device="/dev/ttyUSB0") a
    serial device by its name. Use it in a with statement, or call close()."""

    def __init__(self, port=None, *, device=None, baud=115200, library=None):
        if (port is None) == (device is None):
            raise TypeError("give either a port number or a device name")
        self.lib = native.korvel_library(library)
        if device is not None:
            function, handle = "QX_init_comm", self.lib.QX_init_comm(os.fsencode(device), baud)
        else:
            function, handle = "qx_init", self.lib.qx_init(port, baud)
        if handle < 1:
            raise KorvelError(function, handle)
        self.handle = handle

    def _close_handle(self):
        self.lib.qx_exit(self.handle)

    def _bytes_out(self, function, length, call):
        """Runs call with a buffer of length bytes and gives them back."""
        data = (ctypes.c_uint8 * max(length, 1))()
        _check(function, call(self._live(), data))
        return bytes(data)[:length]

    def version(self):
        """The reader's version answer as the library gives it: upper-case hex text."""
        buffer = ctypes.create_string_buffer(4096)
        _check("qx_getver", self.lib.qx_getver(self._live(), buffer))
        return buffer.value.decode("ascii")

    def read_eeprom(self, offset, length):
        return self._bytes_out("qx_srd_eeprom", length, lambda h, data: self.lib.qx_srd_eeprom(h, offset, length, data))

    def write_eeprom(self, offset, data):
        _check("qx_swr_eeprom", self.lib.qx_swr_eeprom(self._live(), offset, len(data), _bytes_in(data)))

    def m1_card(self, mode=0):
        """Request, anticollision and select (mode 0: idle cards, 1: halted ones too); the card's
        4-byte serial number as received."""
        return self._bytes_out("qx_card", 4, lambda h, serial: self.lib.qx_card(h, mode, serial))

    def m1_load_key(self, mode, sector, key):
        """mode 0 keeps a key A, 4 a key B, for the sector."""
        _check("qx_load_key", self.lib.qx_load_key(self._live(), mode, sector, _bytes_in(key, 6, "key")))

    def m1_authenticate(self, mode, sector):
        _check("qx_authentication", self.lib.qx_authentication(self._live(), mode, sector))

    def m1_read(self, block):
        return self._bytes_out("qx_read", 16, lambda h, data: self.lib.qx_read(h, block, data))

    def m1_write(self, block, data):
        _check("qx_write", self.lib.qx_write(self._live(), block, _bytes_in(data, 16)))

    def sle4442_check_psc(self, psc):
        """Presents the 3-byte PSC that opens an SLE4442 card for writing."""
        _check("qx_checkpass_sle4442", self.lib.qx_checkpass_sle4442(self._live(), _bytes_in(psc, 3, "psc")))

    def sle4442_read(self, address, length):
        return self._bytes_out("qx_read_4442", length, lambda h, data: self.lib.qx_read_4442(h, address, length, data))

    def sle4442_write(self, address, data):
        """Writes and reads back: a card that did not keep the bytes raises KorvelError -129."""
        _check("qx_write_4442", self.lib.qx_write_4442(self._live(), address, len(data), _bytes_in(data)))

"""A reader opened through Orvane by its port name, and Orvane's GBK messages."""
import ctypes
from typing import NamedTuple, Optional, Tuple

from . import native
from .errors import KorvelError
from .reader import OpenReader

MESSAGE_SIZE = 19  # get_error_message's buffer: the longest text, 18 bytes, and its NUL


class CardUser(NamedTuple):
    """The card holder's record: the seven texts as the card holds them (GBK bytes)."""

    slot1: bytes
    slot2: bytes
    slot3: bytes
    slot4: bytes
    slot5: bytes
    slot6: bytes
    slot7: bytes

    def texts(self) -> Tuple[str, ...]:
        return tuple(slot.decode("gbk") for slot in self)


def error_message(code: int, *, library: Optional[str] = None) -> str:
    """Orvane's text of a code (codes it does not know get the text of -1)."""
    buffer = ctypes.create_string_buffer(MESSAGE_SIZE)
    return native.orvane_library(library).get_error_message(code, buffer).decode("gbk")


class CardUserReader(OpenReader):
    """CardUserReader("COM1".."COM9" or "USB"); read() gives the card holder's CardUser."""

    def __init__(self, port_name: str, *, library: Optional[str] = None) -> None:
        self._library_path = library
        self.lib = native.orvane_library(library)
        handle = self.lib.icc_reader_open(port_name.encode("ascii"))
        if handle < 1:
            raise KorvelError("icc_reader_open", handle, error_message(handle, library=library))
        self._attach(handle, self.lib.icc_reader_close)

    def read(self) -> CardUser:
        info = native.CardUserInfo()
        status = ctypes.c_int32()
        code = self.lib.icc_reader_get_card_user_info(self._live(), None, ctypes.byref(info), ctypes.byref(status))
        if code != 0:
            raise KorvelError("icc_reader_get_card_user_info", code, error_message(code, library=self._library_path))
        return CardUser(*(getattr(info, name) for name, _ in native.CardUserInfo._fields_))

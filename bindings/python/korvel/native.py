"""Korvel and Orvane through ctypes: every exported function with its exact C types.

korvel_library() and orvane_library() load a library once and return an object whose functions
carry the header's argument and result types. Call them as in C: a text or hex text is bytes, an
output text buffer comes from ctypes.create_string_buffer(n), binary data in or out is a
(ctypes.c_uint8 * n) array, and a single value written back is passed with ctypes.byref(). An
integer argument its C type cannot hold raises ValueError before the call (ctypes would cut it).
The library never checks a buffer's size: korvel.h says how many bytes each call writes.

Where the library is found: the path given, else the environment variable KORVEL_LIBRARY
(ORVANE_LIBRARY for Orvane), else the system's library search. On Windows the libraries are
Korvel.dll and Orvane.dll, called with stdcall on 32-bit Python.
"""
import ctypes
import ctypes.util
import functools
import os
import struct
import sys
from typing import Any, Callable, Dict, Optional, Sequence, Tuple

i32 = ctypes.c_int32
u32 = ctypes.c_uint32
i16 = ctypes.c_int16
u16 = ctypes.c_uint16
u8 = ctypes.c_uint8
iptr = ctypes.c_ssize_t  # intptr_t: the identity handle
text = ctypes.c_char_p  # char *, const char *: narrow text, or a text buffer to fill
u8p = ctypes.POINTER(ctypes.c_uint8)
u16p = ctypes.POINTER(ctypes.c_uint16)
u32p = ctypes.POINTER(ctypes.c_uint32)
i32p = ctypes.POINTER(ctypes.c_int32)


class CardUserInfo(ctypes.Structure):
    """Orvane's card holder record: 120 bytes without padding, seven NUL-terminated GBK texts."""

    _pack_ = 1
    _fields_ = [
        ("slot1", ctypes.c_char * 33),  # offset   0: field 1 of qx_tn_ReadCardInfo
        ("slot2", ctypes.c_char * 10),  # offset  33: field 2
        ("slot3", ctypes.c_char * 9),  # offset  43: field 3
        ("slot4", ctypes.c_char * 19),  # offset  52: field 4
        ("slot5", ctypes.c_char * 31),  # offset  71: field 5
        ("slot6", ctypes.c_char * 2),  # offset 102: field 6, b"1", b"2" or the 2 bytes as received
        ("slot7", ctypes.c_char * 16),  # offset 104: field 7
    ]


info_p = ctypes.POINTER(CardUserInfo)

# name: (result type, argument types), in the order of korvel.h
KORVEL_FUNCTIONS = {
    # Ports and version
    "qx_init": (i32, (i32, u32)),
    "QX_init_comm": (i32, (text, u32)),
    "qx_exit": (i32, (i32,)),
    "QX_exit_comm": (i32, (i32,)),
    "qx_getver": (i32, (i32, text)),
    # Data conversion helpers
    "a_hex": (i32, (text, u8p, u32)),
    "hex_a": (i32, (u8p, text, u32)),
    # Reader control
    "qx_beep": (i32, (i32, u16)),
    "qx_ctlled": (i32, (i32, u8, u8)),
    "qx_reset": (i32, (i32,)),
    "qx_config_card": (i32, (i32, u8)),
    "qx_set_baudrate": (i32, (i32, u32)),
    "qx_srd_eeprom": (i32, (i32, u32, u32, u8p)),
    "qx_srd_eepromhex": (i32, (i32, u32, u32, text)),
    "qx_swr_eeprom": (i32, (i32, u32, u32, u8p)),
    "qx_swr_eepromhex": (i32, (i32, u32, u32, text)),
    "qx_setreadertime": (i32, (i32, u16, u16, u16, u16, u16, u16)),
    "qx_getreadertime": (i32, (i32, u16p, u16p, u16p, u16p, u16p, u16p)),
    "qx_rf_sim": (i32, (i32, u8, u8p, u8p, u8p)),
    "qx_setID": (i32, (i32, text, u32)),
    # M1 contactless cards
    "qx_request": (i32, (i32, u8, u8p)),
    "qx_anticoll": (i32, (i32, u8, u8p)),
    "qx_select": (i32, (i32, u32, u8p)),
    "qx_anticoll2": (i32, (i32, u8, u8p)),
    "qx_select2": (i32, (i32, u32, u8p)),
    "qx_card": (i32, (i32, u8, u8p)),
    "qx_load_key": (i32, (i32, u8, u8, u8p)),
    "qx_load_key_hex": (i32, (i32, u8, u8, text)),
    "qx_authentication": (i32, (i32, u8, u8)),
    "qx_authentication_pass": (i32, (i32, u8, u8, u8p)),
    "qx_halt": (i32, (i32,)),
    "qx_read": (i32, (i32, u8, u8p)),
    "qx_read_hex": (i32, (i32, u8, text)),
    "qx_write": (i32, (i32, u8, u8p)),
    "qx_write_hex": (i32, (i32, u8, text)),
    "qx_initval": (i32, (i32, u8, u32)),
    "qx_increment": (i32, (i32, u8, u32)),
    "qx_decrement": (i32, (i32, u8, u32)),
    "qx_readval": (i32, (i32, u8, u32p)),
    "qx_valuebackup": (i32, (i32, u8, u8)),
    # Contactless CPU cards
    "qx_card_pro": (i32, (i32, u8p, u8p)),
    "qx_card_prohex": (i32, (i32, u8p, text)),
    "qx_pro_reset": (i32, (i32, u8p, u8p)),
    "qx_pro_resethex": (i32, (i32, u8p, text)),
    "qx_pro_commandsource": (i32, (i32, u8, u8p, u8p, u8p, u8)),
    "qx_pro_commandlink": (i32, (i32, u8, u8p, u8p, u8p, u8, u8)),
    "qx_pro_commandlink_hex": (i32, (i32, u8, text, u8p, text, u8, u8)),
    # Contact CPU and SAM cards
    "qx_setcpu": (i32, (i32, u8)),
    "qx_cpureset": (i32, (i32, u8, u8, u8, u8p, u8p, u8p)),
    "qx_cpureset_hex": (i32, (i32, u8, u8, u8, u8p, text, u8p)),
    "qx_cpuapdu": (i32, (i32, u8, u8, u8p, u8p, u8p, u8)),
    "qx_cpuapdu_hex": (i32, (i32, u8, u8, text, u8p, text, u8)),
    # SLE4442 cards
    "qx_check_4442": (i32, (i32,)),
    "qx_read_4442": (i32, (i32, u8, u16, u8p)),
    "qx_write_4442": (i32, (i32, u8, u16, u8p)),
    "qx_readpass_sle4442": (i32, (i32, u8p)),
    "qx_readcount_sle4442": (i32, (i32,)),
    "qx_checkpass_sle4442": (i32, (i32, u8p)),
    "qx_changepass_sle4442": (i32, (i32, u8p)),
    "qx_readprotection": (i32, (i32, u8, u8, u8p)),
    "qx_writeprotection": (i32, (i32, u8, u8, u8p)),
    "qx_writeprotection_hex": (i32, (i32, u8, u8, text)),
    "qx_readprotection_hex": (i32, (i32, u8, u8, text)),
    "qx_checkpass_4442hex": (i32, (i32, text)),
    "qx_changepass_4442hex": (i32, (i32, text)),
    "qx_readpass_4442hex": (i32, (i32, text)),
    # SLE4428 cards
    "qx_check_4428": (i32, (i32,)),
    "qx_read_4428": (i32, (i32, i16, i16, u8p)),
    "qx_write_4428": (i32, (i32, i16, i16, u8p)),
    "qx_writewithprotection": (i32, (i32, i16, i16, u8p)),
    "qx_readwithprotection": (i32, (i32, i16, i16, u8p)),
    "qx_readcount_sle4428": (i32, (i32,)),
    "qx_checkpass_sle4428": (i32, (i32, u8p)),
    "qx_changepass_sle4428": (i32, (i32, u8p)),
    "qx_writewithprotection_hex": (i32, (i32, i16, i16, text)),
    "qx_readwithprotection_hex": (i32, (i32, i16, i16, text)),
    "qx_checkpass_4428hex": (i32, (i32, text)),
    "qx_changepass_4428hex": (i32, (i32, text)),
    # AT24Cxx cards
    "qx_check_24c01": (i32, (i32,)),
    "qx_check_24c02": (i32, (i32,)),
    "qx_check_24c04": (i32, (i32,)),
    "qx_check_24c08": (i32, (i32,)),
    "qx_check_24c16": (i32, (i32,)),
    "qx_check_24c64": (i32, (i32,)),
    "qx_read24": (i32, (i32, i16, i16, u8p)),
    "qx_write24": (i32, (i32, i16, i16, u8p)),
    "qx_write24_hex": (i32, (i32, i16, i16, text)),
    "qx_read64": (i32, (i32, i16, i16, u8p)),
    "qx_write64": (i32, (i32, i16, i16, u8p)),
    "qx_write64_hex": (i32, (i32, i16, i16, text)),
    # Magnetic stripe and PIN pad
    "qx_readmagcardall": (i32, (i32, u32, u8p, u32p, u8p, u32p, u8p, u32p)),
    "qx_getinputpass": (i32, (i32, u32, u8p, u8p)),
    # LCD display
    "qx_lcdinit": (i32, (i32,)),
    "qx_ctlbacklight": (i32, (i32, u8)),
    "qx_lcdclrscrn": (i32, (i32, u8)),
    "qx_dispsingle": (i32, (i32, u8, u8, u8)),
    "qx_dispsingleinfo": (i32, (i32, u8, u8, text)),
    "qx_dispinfo": (i32, (i32, u8, u8, u8, text)),
    # Terminal settings
    "qx_tn_setReaderNum": (i32, (i32, text)),
    "qx_tn_getReaderNum": (i32, (i32, text)),
    "qx_tn_setStatusDate": (i32, (i32, i32, i32)),
    "qx_tn_getStatusDate": (i32, (i32, text, text)),
    "qx_tn_setLinkTimes": (i32, (i32, u32)),
    "qx_tn_getLinkTimes": (i32, (i32, text)),
    "qx_tn_setDateTimes": (i32, (i32, text)),
    "qx_tn_getDateTimes": (i32, (i32, text)),
    "qx_tn_setIP": (i32, (i32, text, text)),
    "qx_tn_getIP": (i32, (i32, text, text, text, text)),
    # Contact memory card type and power
    "qx_inittype": (i32, (i32, u8)),
    "qx_down": (i32, (i32,)),
    # Identity card read and text record
    "QX_find_i_d": (i32, (i32,)),
    "QX_start_i_d": (iptr, (i32,)),
    "QX_i_d_query_name": (text, (iptr,)),
    "QX_i_d_query_sex": (text, (iptr,)),
    "QX_i_d_query_nation": (text, (iptr,)),
    "QX_i_d_query_birth": (text, (iptr,)),
    "QX_i_d_query_address": (text, (iptr,)),
    "QX_i_d_query_id_number": (text, (iptr,)),
    "QX_i_d_query_department": (text, (iptr,)),
    "QX_i_d_query_expire_day": (text, (iptr,)),
    "QX_i_d_query_name_2": (i32, (iptr, text)),
    "QX_i_d_query_sex_2": (i32, (iptr, text)),
    "QX_i_d_query_nation_2": (i32, (iptr, text)),
    "QX_i_d_query_birth_2": (i32, (iptr, text)),
    "QX_i_d_query_address_2": (i32, (iptr, text)),
    "QX_i_d_query_id_number_2": (i32, (iptr, text)),
    "QX_i_d_query_department_2": (i32, (iptr, text)),
    "QX_i_d_query_expire_day_2": (i32, (iptr, text)),
    "QX_end_i_d": (None, (iptr,)),
    # Identity card photo
    "QX_i_d_query_photo": (u8p, (iptr,)),
    "QX_i_d_query_photo_len": (i32, (iptr,)),
    "QX_i_d_query_photo_2": (i32, (iptr, u8p)),
    "QX_i_d_query_photo_file": (i32, (iptr, text)),
    "QX_i_d_query_photo_bmp_buffer": (i32, (iptr, u8p, u32p)),
    # Social-security card information
    "qx_tn_ReadCardInfo": (i32, (i32, text, text, text, text, text, text, text, text)),
    # Reasons
    "qx_last_reason": (i32, (i32,)),
    "qx_last_reader_status": (i32, (i32,)),
    "qx_last_system_error": (i32, (i32,)),
    "qx_last_received": (i32, (i32,)),
    "qx_last_reason_text": (i32, (i32, text, u32)),
    "qx_last_open_device": (i32, (text, u32)),
    "qx_last_open_message": (i32, (text, u32)),
    "qx_last_open_system_error": (i32, ()),
    # Identity card texts as UTF-8
    "qx_start_i_d_utf8": (iptr, (i32,)),
    "qx_i_d_query_name_utf8": (i32, (iptr, text, u32)),
    "qx_i_d_query_sex_utf8": (i32, (iptr, text, u32)),
    "qx_i_d_query_nation_utf8": (i32, (iptr, text, u32)),
    "qx_i_d_query_birth_utf8": (i32, (iptr, text, u32)),
    "qx_i_d_query_address_utf8": (i32, (iptr, text, u32)),
    "qx_i_d_query_id_number_utf8": (i32, (iptr, text, u32)),
    "qx_i_d_query_department_utf8": (i32, (iptr, text, u32)),
    "qx_i_d_query_expire_day_utf8": (i32, (iptr, text, u32)),
}

# name: (result type, argument types), in the order of orvane.h
ORVANE_FUNCTIONS = {
    "icc_reader_open": (i32, (text,)),
    "icc_reader_close": (i32, (i32,)),
    "icc_reader_get_card_user_info": (i32, (i32, text, info_p, i32p)),
    "get_error_message": (text, (i32, text)),
}

_ON_WINDOWS = sys.platform == "win32"


def _loader():
    # 32-bit Windows DLLs use stdcall; everywhere else there is the one C convention.
    if _ON_WINDOWS and struct.calcsize("P") == 4:
        return ctypes.WinDLL
    return ctypes.CDLL


def _locate(explicit, variable, unix_name, windows_name):
    if explicit:
        return os.fspath(explicit)
    if os.environ.get(variable):
        return os.environ[variable]
    if _ON_WINDOWS:
        return ctypes.util.find_library(windows_name) or windows_name + ".dll"
    return ctypes.util.find_library(unix_name) or "lib%s.so.1" % unix_name


_INTEGER_CODES = tuple("bBhHiIlLqQ")  # the ctypes integer types' codes


def value_range(kind: Any) -> Optional[Tuple[int, int]]:
    """The values a ctypes integer type holds, or None for any other type."""
    if getattr(kind, "_type_", None) not in _INTEGER_CODES:
        return None
    bits = 8 * ctypes.sizeof(kind)
    if kind._type_.islower():
        return -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    return 0, (1 << bits) - 1


def check_range(what: str, value: int, kind: Any) -> int:
    """value, or ValueError when it does not fit the C integer type kind."""
    low, high = value_range(kind)
    if not low <= value <= high:
        raise ValueError("%s is %d, outside its C type (%s: %d..%d); nothing was sent"
                         % (what, value, kind.__name__, low, high))
    return value


class Function:
    """An exported function that refuses an integer its C parameter cannot hold before calling."""

    __slots__ = ("name", "native", "_ranges")

    def __init__(self, name: str, native: Callable[..., Any], arguments: Sequence[Any]) -> None:
        self.name = name
        self.native = native
        self._ranges = tuple(kind if value_range(kind) else None for kind in arguments)

    def check(self, *args: Any) -> None:
        for position, (value, kind) in enumerate(zip(args, self._ranges), 1):
            if kind is not None and isinstance(value, int):
                check_range("%s: argument %d" % (self.name, position), value, kind)

    def __call__(self, *args: Any) -> Any:
        self.check(*args)
        return self.native(*args)


class Library:
    """A loaded library: each exported function as a Function attribute; the ctypes object as native."""

    def __init__(self, native: ctypes.CDLL, functions: Dict[str, Tuple[Any, Tuple[Any, ...]]]) -> None:
        self.native = native
        for name, (result, arguments) in functions.items():
            function = getattr(native, name)
            function.restype = result
            function.argtypes = arguments
            setattr(self, name, Function(name, function, arguments))

    def __getattr__(self, name: str) -> Function:
        raise AttributeError("the library has no function %s" % name)


def _bind(path, functions, variable):
    try:
        library = _loader()(path)
    except OSError as error:
        raise OSError("cannot load %s (%s); set %s to the library's path" % (path, error, variable)) from error
    return Library(library, functions)


@functools.lru_cache(maxsize=None)
def _load(path, which):
    if which == "korvel":
        return _bind(path, KORVEL_FUNCTIONS, "KORVEL_LIBRARY")
    return _bind(path, ORVANE_FUNCTIONS, "ORVANE_LIBRARY")


def korvel_library(path: Optional[str] = None) -> Library:
    """The Korvel library with every function typed (loaded once per path)."""
    return _load(_locate(path, "KORVEL_LIBRARY", "korvel", "Korvel"), "korvel")


def orvane_library(path: Optional[str] = None, korvel_path: Optional[str] = None) -> Library:
    """The Orvane library with every function typed. Korvel is loaded first, so that Orvane binds
    the same copy a program already uses."""
    korvel_library(korvel_path)
    return _load(_locate(path, "ORVANE_LIBRARY", "orvane", "Orvane"), "orvane")

"""Failures of the libraries as exceptions: what failed, its result code, and why, as the library
tells it for the handle.

The constants carry korvel.h's names and values (the declarations test holds them to the header).
Callers branch on the subclasses of KorvelError; every one of them pickles with all it carries.
"""
from typing import Dict, Optional, Tuple, Type

# Result codes
QX_RESULT_OK = 0
QX_RESULT_FAILED = -1
QX_RESULT_VALUE_OUT_OF_RANGE = -2
QX_RESULT_CLOCK_OUT_OF_RANGE = -10
QX_RESULT_GLYPH_FILE_UNREADABLE = -35
QX_RESULT_USB_ALREADY_CLOSED = -36
QX_RESULT_USB_UNAVAILABLE = -39
QX_RESULT_READ_BACK_DIFFERS = -129
QX_RESULT_LENGTH_OUT_OF_RANGE = -143
QX_RESULT_ADDRESS_OUT_OF_RANGE = -144

# Reason kinds: what happened in a handle's last exchange
QX_REASON_OK = 0
QX_REASON_NOT_OPEN = 1
QX_REASON_COMMAND_TOO_LONG = 2
QX_REASON_WRITE_FAILED = 3
QX_REASON_NO_ANSWER = 4
QX_REASON_MALFORMED_ANSWER = 5
QX_REASON_BAD_CHECK_BYTE = 6
QX_REASON_READER_STATUS = 7
QX_REASON_DEVICE_GONE = 8

MEANINGS: Dict[int, str] = {
    QX_RESULT_OK: "success",
    QX_RESULT_FAILED: "the reader did not answer, its answer was not valid, or it reported an error",
    QX_RESULT_VALUE_OUT_OF_RANGE: "a value is out of its range; nothing was sent",
    QX_RESULT_CLOCK_OUT_OF_RANGE: "the date or time is out of range; nothing was sent",
    QX_RESULT_GLYPH_FILE_UNREADABLE: "the glyph file chs16.fon cannot be read from the current directory",
    QX_RESULT_USB_ALREADY_CLOSED: "this USB reader handle is already closed",
    QX_RESULT_USB_UNAVAILABLE: "no usable USB reader was found, or its handle is closed",
    QX_RESULT_READ_BACK_DIFFERS: "the card did not keep the data: the read-back differs",
    QX_RESULT_LENGTH_OUT_OF_RANGE: "the length is out of range; nothing was sent",
    QX_RESULT_ADDRESS_OUT_OF_RANGE: "the address is out of range; nothing was sent",
}


def describe(code: int) -> str:
    """What a Korvel result code means."""
    return MEANINGS.get(code, "failure" if code < 0 else "success")


class KorvelError(Exception):
    """A call that failed: the function, its result code, and the reason the library gave for the
    handle's last exchange (its kind, the reader's status byte or None, the system's error number,
    and the text; the code's meaning where the library gave no reason)."""

    def __init__(self, function: str, code: int, text: Optional[str] = None, reason: int = QX_REASON_OK,
                 status: Optional[int] = None, system_error: int = 0) -> None:
        self.function = function
        self.code = code
        self.text = text if text else describe(code)
        self.reason = reason
        self.status = status
        self.system_error = system_error
        super().__init__(function, code, self.text, reason, status, system_error)

    @property
    def meaning(self) -> str:
        """What the result code means, whatever the reason."""
        return describe(self.code)

    def __str__(self) -> str:
        return "%s failed (%d): %s" % (self.function, self.code, self.text)


class WrongKeyError(KorvelError):
    """The card refused the PSC or the key presented."""


class CardLockedError(KorvelError):
    """The card is locked for good: its PSC error counter ran out."""


class NoCardError(KorvelError):
    """No card of the family called answers in the reader."""


class ReaderGoneError(KorvelError):
    """The reader cannot be reached: the device is gone, the port refused the command, or the handle
    no longer names an open reader."""


class OutOfRangeError(KorvelError, ValueError):
    """The library refused a value before sending anything."""


class OpenError(KorvelError):
    """The reader did not open; text says the device tried and the system's message."""


# The reader's status bytes that callers branch on, by command family (the families' status tables),
# and the functions whose exchanges each family's table reads.
_MEMORY_CARD_STATUSES = {0x62: NoCardError, 0x66: WrongKeyError, 0x67: CardLockedError}
_CPU_CARD_STATUSES = {0x04: NoCardError}
STATUS_ERRORS: Dict[str, Dict[int, Type[KorvelError]]] = {
    "m1": {0x04: NoCardError, 0x08: WrongKeyError},
    "contactless_cpu": _CPU_CARD_STATUSES,
    "contact_cpu": _CPU_CARD_STATUSES,
    "memory_card": _MEMORY_CARD_STATUSES,
    "identity": {0x80: NoCardError},
}
FAMILIES: Dict[str, Tuple[str, ...]] = {
    "m1": ("qx_request", "qx_anticoll", "qx_select", "qx_anticoll2", "qx_select2", "qx_card", "qx_load_key",
           "qx_load_key_hex", "qx_authentication", "qx_authentication_pass", "qx_halt", "qx_read", "qx_read_hex",
           "qx_write", "qx_write_hex", "qx_initval", "qx_increment", "qx_decrement", "qx_readval",
           "qx_valuebackup"),
    "contactless_cpu": ("qx_card_pro", "qx_card_prohex", "qx_pro_reset", "qx_pro_resethex", "qx_pro_commandsource",
                        "qx_pro_commandlink", "qx_pro_commandlink_hex"),
    "contact_cpu": ("qx_setcpu", "qx_cpureset", "qx_cpureset_hex", "qx_cpuapdu", "qx_cpuapdu_hex"),
    "memory_card": ("qx_check_4442", "qx_read_4442", "qx_write_4442", "qx_readpass_sle4442", "qx_readcount_sle4442",
                    "qx_checkpass_sle4442", "qx_changepass_sle4442", "qx_readprotection", "qx_writeprotection",
                    "qx_writeprotection_hex", "qx_readprotection_hex", "qx_checkpass_4442hex",
                    "qx_changepass_4442hex", "qx_readpass_4442hex", "qx_check_4428", "qx_read_4428",
                    "qx_write_4428", "qx_writewithprotection", "qx_readwithprotection", "qx_readcount_sle4428",
                    "qx_checkpass_sle4428", "qx_changepass_sle4428", "qx_writewithprotection_hex",
                    "qx_readwithprotection_hex", "qx_checkpass_4428hex", "qx_changepass_4428hex",
                    "qx_check_24c01", "qx_check_24c02", "qx_check_24c04", "qx_check_24c08", "qx_check_24c16",
                    "qx_check_24c64", "qx_read24", "qx_write24", "qx_write24_hex", "qx_read64", "qx_write64",
                    "qx_write64_hex", "qx_down"),
    "identity": ("QX_find_i_d", "QX_start_i_d", "qx_start_i_d_utf8", "qx_tn_ReadCardInfo"),
}
_FAMILY_OF = {function: name for name, functions in FAMILIES.items() for function in functions}

_RANGE_CODES = (QX_RESULT_VALUE_OUT_OF_RANGE, QX_RESULT_CLOCK_OUT_OF_RANGE, QX_RESULT_LENGTH_OUT_OF_RANGE,
                QX_RESULT_ADDRESS_OUT_OF_RANGE)
_GONE_CODES = (QX_RESULT_USB_ALREADY_CLOSED, QX_RESULT_USB_UNAVAILABLE)
_GONE_REASONS = (QX_REASON_NOT_OPEN, QX_REASON_WRITE_FAILED, QX_REASON_DEVICE_GONE)


def error_class(function: str, code: int, reason: int, status: Optional[int]) -> Type[KorvelError]:
    """The exception a failure raises: by its code first, then by the reason of the exchange."""
    if code in _RANGE_CODES:
        return OutOfRangeError
    if code in _GONE_CODES or reason in _GONE_REASONS:
        return ReaderGoneError
    if reason == QX_REASON_READER_STATUS and status is not None:
        return STATUS_ERRORS.get(_FAMILY_OF.get(function, ""), {}).get(status, KorvelError)
    return KorvelError

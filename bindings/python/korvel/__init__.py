"""The Korvel reader library and its Orvane adapter for Python.

    import korvel
    with korvel.Reader(korvel.USB) as reader:
        print(reader.version())

Reader wraps the common calls of every family; korvel.native types every exported function for the
rest. Failures raise KorvelError or one of its subclasses, which say why.
"""
from .errors import (CardLockedError, KorvelError, NoCardError, OpenError, OutOfRangeError, ReaderGoneError,
                     WrongKeyError, describe)
from .native import korvel_library, orvane_library
from .orvane import CardUser, CardUserReader, error_message
from .reader import USB, Atr, IdentityCard, Reader, Tracks

__version__ = "1.0.0"

__all__ = [
    "USB",
    "Atr",
    "CardLockedError",
    "CardUser",
    "CardUserReader",
    "IdentityCard",
    "KorvelError",
    "NoCardError",
    "OpenError",
    "OutOfRangeError",
    "Reader",
    "ReaderGoneError",
    "Tracks",
    "WrongKeyError",
    "__version__",
    "describe",
    "error_message",
    "korvel_library",
    "orvane_library",
]

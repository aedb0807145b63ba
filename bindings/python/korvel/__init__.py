"""The Korvel reader library and its Orvane adapter for Python.

    import korvel
    with korvel.Reader(korvel.USB) as reader:
        print(reader.version())

Reader wraps the common calls; korvel.native types every exported function for the rest.
"""
from .errors import KorvelError, describe
from .native import korvel_library, orvane_library
from .orvane import CardUser, CardUserReader, error_message
from .reader import USB, Reader

__all__ = [
    "USB",
    "CardUser",
    "CardUserReader",
    "KorvelError",
    "Reader",
    "describe",
    "error_message",
    "korvel_library",
    "orvane_library",
]

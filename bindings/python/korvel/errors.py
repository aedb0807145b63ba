"""Failures of the libraries as exceptions that carry the code and what it means."""

MEANINGS = {
    0: "success",
    -1: "the reader did not answer, its answer was not valid, or it reported an error",
    -2: "a value is out of its range; nothing was sent",
    -10: "the date or time is out of range; nothing was sent",
    -35: "the glyph file chs16.fon cannot be read from the current directory",
    -36: "this USB reader handle is already closed",
    -39: "no usable USB reader was found, or its handle is closed",
    -129: "the card did not keep the data: the read-back differs",
    -143: "the length is out of range; nothing was sent",
    -144: "the address is out of range; nothing was sent",
}

OK = 0
ERROR = -1
VALUE_RANGE = -2
TIME_RANGE = -10
GLYPH_FILE = -35
CLOSED = -36
NO_READER = -39
VERIFY = -129
LENGTH = -143
ADDRESS = -144


def describe(code):
    """What a Korvel result code means."""
    return MEANINGS.get(code, "failure" if code < 0 else "success")


class KorvelError(Exception):
    """A call that failed: the function's name, its result code and the code's meaning."""

    def __init__(self, function, code, meaning=None):
        self.function = function
        self.code = code
        self.meaning = meaning if meaning is not None else describe(code)
        super().__init__("%s failed (%d): %s" % (function, code, self.meaning))

"""A virtual reader for the Python binding's tests: binding-test-reader (KORVEL_TEST_READER) with
the bindings' card file, reachable as COM9 (port 8) and as the USB reader (port 100)."""
import os
import subprocess

import pytest

import korvel

CARDS = os.path.join(os.path.dirname(__file__), "..", "cards.ini")


class VirtualReader:
    def __init__(self, program, cards):
        self.process = subprocess.Popen(
            [program, cards], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1
        )
        self.paths = {}
        for line in self.process.stdout:
            if line.strip() == "ready":
                break
            kind, path = line.split(" ", 1)
            self.paths[kind] = path.strip()

    def _request(self, line):
        self.process.stdin.write(line + "\n")
        lines = []
        for answer in self.process.stdout:
            answer = answer.rstrip("\n")
            if answer in ("end", "ok"):
                return lines
            lines.append(answer)
        raise RuntimeError("the virtual reader ended")

    def sent(self):
        """The commands received since the last call, as (code, data) pairs."""
        commands = []
        for line in self._request("log"):
            code, _, data = line.partition(" ")
            commands.append((int(code, 16), bytes.fromhex(data)))
        self._request("clear")
        return commands

    def fault(self, fault):
        """The next answer carries the fault: "status 66", "no_answer", "wrong_check", "hang_up"."""
        self._request("fault " + fault)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


@pytest.fixture(scope="session")
def virtual_reader():
    reader = VirtualReader(os.environ["KORVEL_TEST_READER"], CARDS)
    os.environ["KORVEL_COM9"] = reader.paths["serial"]
    os.environ["KORVEL_VIRTUAL_USB"] = reader.paths["usb"]
    yield reader
    reader.close()


@pytest.fixture(params=["serial", "usb"])
def reader(request, virtual_reader):
    """A Reader open on each link in turn, with the reader's log cleared."""
    with korvel.Reader(8 if request.param == "serial" else korvel.USB) as opened:
        virtual_reader.sent()
        yield opened

#!/usr/bin/python3
"""A local FTP server (pyftpdlib) for the updater's tests and for trying the
updater by hand. It serves ROOT read-only on 127.0.0.1 to these logins, which
share one password:

  USER          an ordinary server
  USER-nosize   a server that refuses SIZE (answers 502)
  USER-cut      a server that drops the connection after 64 KiB of any
                download, without a closing reply
  USER-stall    a server that sends the first 64 KiB of a download, then
                stalls until the client gives up
  USER-slow     a server that sends downloads and listings at --slow-rate
                bytes a second (default 256 KiB), so that a transfer lasts
                long enough to be interrupted on purpose
  USER-endless  a server whose listings never end
  USER-gbk      a server of the Chinese Windows kind: names on the line in GBK,
                and no UTF8 among its features
  USER-norest   a server that does not announce REST STREAM among its features
  USER-busy     a server that answers the first --busy-count logins of this
                name (default 2) with 421 "too many users" and closes the
                connection, as a full server does

Anonymous logins are refused. The chosen port is written to PORT_FILE; with
--command-log every command the server receives is written to that file, one
line each ("<session> <seconds> <command line>", the seconds from a monotonic
clock), the argument of PASS masked; a passive data connection accepted is
logged the same way as "[data connection]".
Runs only under Debian's /usr/bin/python3, where pyftpdlib is installed.
"""
import argparse
import os
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FileProducer, FTPHandler, PassiveDTP, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

CUT_AFTER = 64 * 1024


class CutProducer(FileProducer):
    """Sends the first CUT_AFTER bytes, then drops both connections."""

    def __init__(self, file, type, handler):
        super().__init__(file, type)
        self.handler = handler
        self.sent = 0

    def more(self):
        if self.sent >= CUT_AFTER:
            self.handler.close()
            return b""
        data = super().more()[: CUT_AFTER - self.sent]
        self.sent += len(data)
        return data


class StallProducer(FileProducer):
    """Sends the first CUT_AFTER bytes, then stops serving the data connection."""

    def __init__(self, file, type, handler):
        super().__init__(file, type)
        self.handler = handler
        self.sent = 0

    def more(self):
        if self.sent >= CUT_AFTER:
            # Out of the event loop: nothing more is sent, nothing is closed. The
            # data connection goes when the client closes the control connection.
            if self.handler.data_channel is not None:
                self.handler.data_channel.del_channel()
            return b"-"
        data = super().more()[: CUT_AFTER - self.sent]
        self.sent += len(data)
        return data


class EndlessListing:
    """A listing producer that never runs out of lines."""

    def __init__(self):
        self.count = 0

    def more(self):
        lines = []
        for _ in range(512):
            self.count += 1
            lines.append("-rw-r--r--   1 owner    group          12 Jan 01  2024 %d.ini\r\n" % self.count)
        return "".join(lines).encode()


class SlowDTPHandler(ThrottledDTPHandler):
    write_limit = 256 * 1024


class GbkListing:
    """Hands on a listing's lines in GBK."""

    def __init__(self, producer):
        self.producer = producer

    def more(self):
        return self.producer.more().decode("utf8").encode("gbk", "replace")


class LoggedPassiveDTP(PassiveDTP):
    def handle_accepted(self, sock, addr):
        self.cmd_channel.log_event("[data connection]")
        return super().handle_accepted(sock, addr)


class Handler(FTPHandler):
    command_log = None
    sessions = 0
    passive_dtp = LoggedPassiveDTP
    gbk = False
    busy_left = 2

    def on_connect(self):
        Handler.sessions += 1
        self.session = Handler.sessions

    def log_event(self, text):
        if self.command_log is not None:
            self.command_log.write("%d %.6f %s\n" % (self.session, time.monotonic(), text))
            self.command_log.flush()

    def decode(self, bytes):
        return bytes.decode("gbk" if self.gbk else "utf8", self.unicode_errors)

    def pre_process_command(self, line, cmd, arg):
        self.log_event("PASS ******" if cmd == "PASS" else line)
        return super().pre_process_command(line, cmd, arg)

    def ftp_USER(self, line):
        if line.endswith("-busy") and Handler.busy_left > 0:
            Handler.busy_left -= 1
            self.respond("421 Too many users, try again later.")
            self.close_when_done()
            return
        return super().ftp_USER(line)

    def on_login(self, username):
        if username.endswith("-slow"):
            self.dtp_handler = SlowDTPHandler
        self.gbk = username.endswith("-gbk")

    def ftp_FEAT(self, line):
        hidden = []
        if self.gbk:
            hidden.append(" UTF8\r\n")
        if self.username.endswith("-norest"):
            hidden.append(" REST STREAM\r\n")
        if not hidden:
            return super().ftp_FEAT(line)
        push = self.push

        def without_hidden(text):
            for feature in hidden:
                text = text.replace(feature, "")
            push(text)

        self.push = without_hidden
        try:
            super().ftp_FEAT(line)
        finally:
            del self.push

    def _on_dtp_connection(self):
        # The active-mode connector has handed its socket to the data channel.
        # Forget it: closing it later (on QUIT) would take a file descriptor
        # number out of the event loop that another session may hold by then,
        # and that session would hang.
        super()._on_dtp_connection()
        self._dtp_connector = None

    def ftp_SIZE(self, path):
        if self.username.endswith("-nosize"):
            self.respond("502 SIZE not implemented.")
            return
        return super().ftp_SIZE(path)

    def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
        if cmd == "RETR" and self.username.endswith("-cut"):
            self.use_sendfile = False  # sendfile would bypass the producer
            data = CutProducer(file, self._current_type, self)
        elif cmd == "RETR" and self.username.endswith("-stall"):
            self.use_sendfile = False
            data = StallProducer(file, self._current_type, self)
        elif cmd == "LIST" and self.username.endswith("-endless"):
            data = EndlessListing()
        elif cmd == "LIST" and self.gbk:
            data = GbkListing(data)
        return super().push_dtp_data(data, isproducer, file, cmd)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--command-log")
    parser.add_argument("--slow-rate", type=int, default=256 * 1024)
    parser.add_argument("--busy-count", type=int, default=2)
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    for suffix in ("", "-nosize", "-cut", "-stall", "-slow", "-endless", "-gbk", "-norest", "-busy"):
        authorizer.add_user(args.user + suffix, args.password, args.root, perm="elr")
    Handler.authorizer = authorizer
    Handler.banner = "updater test server ready."
    Handler.auth_failed_timeout = 0.1  # refused logins answer at once
    Handler.passive_ports = None
    SlowDTPHandler.write_limit = args.slow_rate
    Handler.busy_left = args.busy_count
    if args.command_log:
        Handler.command_log = open(args.command_log, "w", buffering=1)

    server = FTPServer(("127.0.0.1", args.port), Handler)
    port = server.socket.getsockname()[1]
    temp = args.port_file + ".tmp"
    with open(temp, "w") as f:
        f.write("%d\n" % port)
    os.rename(temp, args.port_file)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()

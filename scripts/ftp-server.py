#!/usr/bin/python3
"""A local FTP server (pyftpdlib) for the updater's tests and for trying the
updater by hand. It serves ROOT read-only on 127.0.0.1 to three logins that
share one password:

  USER          an ordinary server
  USER-nosize   a server that refuses SIZE (answers 502)
  USER-cut      a server that drops the connection after 64 KiB of any
                download, without a closing reply
  USER-stall    a server that sends the first 64 KiB of a download, then
                stalls until the client gives up

Anonymous logins are refused. The chosen port is written to PORT_FILE.
Runs only under Debian's /usr/bin/python3, where pyftpdlib is installed.
"""
import argparse
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FileProducer, FTPHandler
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


class Handler(FTPHandler):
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
        return super().push_dtp_data(data, isproducer, file, cmd)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    for suffix in ("", "-nosize", "-cut", "-stall"):
        authorizer.add_user(args.user + suffix, args.password, args.root, perm="elr")
    Handler.authorizer = authorizer
    Handler.banner = "updater test server ready."
    Handler.auth_failed_timeout = 0.1  # refused logins answer at once
    Handler.passive_ports = None

    server = FTPServer(("127.0.0.1", args.port), Handler)
    port = server.socket.getsockname()[1]
    temp = args.port_file + ".tmp"
    with open(temp, "w") as f:
        f.write("%d\n" % port)
    os.rename(temp, args.port_file)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()

"""A PC/SC application in a few lines of pyscard, for the driver's tests and as an example.

    pcsc_client.py atrs                 one line per reader: its name, then its card's ATR or "-"
    pcsc_client.py apdu INDEX HEX...    sends each APDU to the card in reader INDEX: one line each,
                                        the response data and status word in hex
"""
import sys

from smartcard.System import readers
from smartcard.util import toBytes, toHexString
from smartcard.Exceptions import NoCardException


def atrs():
    for reader in readers():
        connection = reader.createConnection()
        try:
            connection.connect()
            atr = toHexString(connection.getATR()).replace(" ", "")
            connection.disconnect()
        except NoCardException:
            atr = "-"
        print(f"{reader} {atr}")


def apdus(index, commands):
    connection = readers()[index].createConnection()
    connection.connect()
    for command in commands:
        data, sw1, sw2 = connection.transmit(toBytes(command))
        print(toHexString(data + [sw1, sw2]).replace(" ", ""))
    connection.disconnect()


if __name__ == "__main__":
    if sys.argv[1:2] == ["atrs"]:
        atrs()
    elif sys.argv[1:2] == ["apdu"] and len(sys.argv) > 3:
        apdus(int(sys.argv[2]), sys.argv[3:])
    else:
        sys.exit(__doc__)

"""korvel.CardUserReader and Orvane's messages against the virtual reader."""
import ctypes

import pytest

import korvel
from korvel.native import CardUserInfo


@pytest.mark.parametrize(
    "port_name, handle, sent",
    [("COM9", None, [(0x60, b""), (0xE7, b"")]), ("USB", 180, [(0xE7, b"")])],
    ids=["serial", "usb"],
)
def test_card_user_read_on_both_links(virtual_reader, port_name, handle, sent):
    virtual_reader.sent()
    with korvel.CardUserReader(port_name) as reader:
        if handle is not None:
            assert reader.handle == handle
        user = reader.read()
    assert user.slot1 == b"4403000000D15600000500ABCDEF1234"
    assert user.slot5 == "王芳".encode("gbk")
    assert user.texts() == (
        "4403000000D15600000500ABCDEF1234", "B98765432", "20120708", "440306199207081547", "王芳", "2", "深圳市",
    )
    assert virtual_reader.sent() == sent


def test_a_failed_read_raises_with_orvanes_message(virtual_reader):
    reader = korvel.CardUserReader("USB")
    reader.lib.icc_reader_close(reader.handle)  # the handle is gone beneath the wrapper
    with pytest.raises(korvel.KorvelError) as raised:
        reader.read()
    assert (raised.value.function, raised.value.code) == ("icc_reader_get_card_user_info", -1)
    assert raised.value.text == "未知错误"
    assert virtual_reader.sent() == []


@pytest.mark.parametrize("port_name", ["com9", "COM10", "usb", ""])
def test_unknown_port_names_raise_with_orvanes_message(virtual_reader, port_name):
    with pytest.raises(korvel.KorvelError) as raised:
        korvel.CardUserReader(port_name)
    assert raised.value.code == -4
    assert raised.value.text == "打开读写器端口错误"
    assert virtual_reader.sent() == []


@pytest.mark.parametrize(
    "code, text", [(0, "成功"), (-4, "打开读写器端口错误"), (-15, "验证错误"), (-16, "未知错误"), (1, "未知错误")]
)
def test_error_messages(code, text):
    assert korvel.error_message(code) == text


def test_record_layout():
    assert ctypes.sizeof(CardUserInfo) == 120
    assert [getattr(CardUserInfo, name).offset for name, _ in CardUserInfo._fields_] == [0, 33, 43, 52, 71, 102, 104]

// Orvane: the card-user interface. Every call forwards to Korvel; nothing is kept between calls.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "korvel.h"
#include "orvane.h"

namespace {

// The same number as the -4 entry in messages, so a caller can hand a failed open straight to
// get_error_message.
constexpr int32_t result_open_failed = -4;
constexpr int32_t result_unknown = -1;
constexpr uint32_t baud = 115200;
constexpr int32_t first_usb_port = 100;

struct message {
    int32_t code;
    const char* text;  // GBK
};

// Searched from the front by code, so the order is free, but the codes must stay distinct and the
// -1 entry must stay: get_error_message falls back on it without a null check.
constexpr message messages[] = {
    {0, "\xB3\xC9\xB9\xA6"},                                                           // 成功
    {-1, "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3"},                                          // 未知错误
    {-2, "\xB9\xA6\xC4\xDC\xB2\xBB\xD6\xA7\xB3\xD6"},                                  // 功能不支持
    {-3, "\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3"},                                          // 参数错误
    {-4, "\xB4\xF2\xBF\xAA\xB6\xC1\xD0\xB4\xC6\xF7\xB6\xCB\xBF\xDA\xB4\xED\xCE\xF3"},  // 打开读写器端口错误
    {-5, "\xB9\xD8\xB1\xD5\xB6\xC1\xD0\xB4\xC6\xF7\xB4\xED\xCE\xF3"},           // 关闭读写器错误
    {-6, "\xCD\xA8\xD1\xB6\xB4\xED\xCE\xF3"},                                   // 通讯错误
    {-7, "\xB6\xC1\xD0\xB4\xC6\xF7\xB0\xE6\xB1\xBE\xB4\xED\xCE\xF3"},           // 读写器版本错误
    {-8, "\xCE\xB4\xB2\xE5\xC8\xEB\xD3\xC3\xBB\xA7\xBF\xA8"},                   // 未插入用户卡
    {-9, "\xD3\xC3\xBB\xA7\xBF\xA8\xC9\xCF\xB5\xE7\xB4\xED\xCE\xF3"},           // 用户卡上电错误
    {-10, "\xD3\xC3\xBB\xA7\xBF\xA8\xC3\xFC\xC1\xEE\xCE\xDE\xCF\xEC\xD3\xA6"},  // 用户卡命令无响应
    {-11, "\xD3\xC3\xBB\xA7\xBF\xA8\xCF\xC2\xB5\xE7\xB4\xED\xCE\xF3"},          // 用户卡下电错误
    {-12, "SAM\xBF\xA8\xC9\xCF\xB5\xE7\xB4\xED\xCE\xF3"},                       // SAM卡上电错误
    {-13, "SAM\xBF\xA8\xC3\xFC\xC1\xEE\xCE\xDE\xCF\xEC\xD3\xA6"},               // SAM卡命令无响应
    {-14, "\xC3\xDC\xC2\xEB\xB3\xA4\xB6\xC8\xB4\xED\xCE\xF3"},                  // 密码长度错误
    {-15, "\xD1\xE9\xD6\xA4\xB4\xED\xCE\xF3"},                                  // 验证错误
};

constexpr char read_failed_text[] = "\xB2\xE9\xD1\xAF\xCA\xA7\xB0\xDC !";  // 查询失败 !

// The qx_init port number that a port name selects: COM1 to COM9 are 0 to 8, USB the first USB
// port; -1 for any other name.
int32_t port_number(std::string_view name)
{
    if (name == "USB") return first_usb_port;
    // The length is tested first, so name[3] exists when it is read and COM10, with five
    // characters, ends at -1. COM3 gives '3' - '1' = 2. The match is case-sensitive.
    if (name.size() == 4 && name.starts_with("COM") && name[3] >= '1' && name[3] <= '9') return name[3] - '1';
    return -1;
}

const message* find_message(int32_t code)
{
    const auto found = std::find_if(std::begin(messages), std::end(messages),
                                    [&](const message& m) { return m.code == code; });
    return found != std::end(messages) ? found : nullptr;
}

// Copies a field's text and its NUL into a slot; a text that fills the slot is cut to make room.
void copy_into_slot(const char* field, std::span<char> slot)
{
    // The search stops one short of the slot's size, which leaves room for the NUL. With a slot of
    // 10, a nine-character text is kept whole and a longer one is cut to nine. The slot must hold
    // at least one character, or the subtraction wraps.
    const std::size_t length = std::find(field, field + slot.size() - 1, '\0') - field;
    std::copy_n(field, length, slot.begin());
    slot[length] = '\0';
}

}  // namespace

extern "C" {

ORVANE_API int32_t KORVEL_CALL icc_reader_open(const char* port_name)
{
    if (!port_name) return result_open_failed;
    const int32_t port = port_number(port_name);
    if (port < 0) return result_open_failed;
    const int32_t handle = qx_init(port, baud);
    // Zero counts as a failure too, and the value that qx_init gave is replaced by -4.
    return handle > 0 ? handle : result_open_failed;
}

ORVANE_API int32_t KORVEL_CALL icc_reader_close(int32_t handle)
{
    qx_exit(handle);
    return 0;
}

ORVANE_API int32_t KORVEL_CALL icc_reader_get_card_user_info(int32_t handle, const char*,
                                                             card_user_info* info, int32_t* status)
{
    // status may be null. It gets -1 on success as well as on failure, so the return value alone
    // tells the two apart.
    if (status) *status = -1;
    char field1[33], field2[10], field3[9], field4[19], field5[31], field6[2], field7[16], field8[15];
    // The card is read into local buffers first, so a failed read leaves info untouched. field8 is
    // fetched because the call takes eight buffers, but it is not passed on.
    const int32_t result =
        qx_tn_ReadCardInfo(handle, field1, field2, field3, field4, field5, field6, field7, field8);
    if (result != 0) {
        std::printf("%d%s", static_cast<int>(result), read_failed_text);
        // The printed text has no newline, so without the flush it could stay in the stdout
        // buffer.
        std::fflush(stdout);
        return result;
    }
    copy_into_slot(field1, info->slot1);
    copy_into_slot(field2, info->slot2);
    copy_into_slot(field3, info->slot3);
    copy_into_slot(field4, info->slot4);
    copy_into_slot(field5, info->slot5);
    copy_into_slot(field6, info->slot6);
    copy_into_slot(field7, info->slot7);
    return 0;
}

ORVANE_API char* KORVEL_CALL get_error_message(int32_t code, char* buffer)
{
    const message* m = find_message(code);
    // A code outside the table, such as 7, gets the text of -1.
    if (!m) m = find_message(result_unknown);
    // The buffer's size is not known here: the caller must provide room for the longest text, 18
    // bytes for -4, plus its NUL.
    std::memcpy(buffer, m->text, std::strlen(m->text) + 1);
    return buffer;
}

}  // extern "C"

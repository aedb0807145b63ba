/*
 * Shows modal message boxes over an owner window. UTF-8 text is widened for MessageBoxW, and the
 * caption repeats the owner's own title.
 */
#include "message_boxes.h"

#include "win32_error.h"

namespace {

std::wstring titleOf(HWND owner)
{
    wchar_t title[256] = {};
    // Without an owner the buffer stays zeroed and the title is empty.
    if (owner != nullptr) ::GetWindowTextW(owner, title, 256);
    return title;
}

}  // namespace

bool askYesNo(HWND owner, const char* utf8)
{
    return ::MessageBoxW(owner, updater::widen(utf8).c_str(), titleOf(owner).c_str(),
                         MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1) == IDYES;
}

void inform(HWND owner, const char* utf8, const std::string& detail)
{
    std::string text = utf8;
    if (!detail.empty()) text += "\n\n" + detail;
    ::MessageBoxW(owner, updater::widen(text).c_str(), titleOf(owner).c_str(), MB_OK | MB_ICONINFORMATION);
}

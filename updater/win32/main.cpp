// updater.exe: the main window and the hidden hand-over window, then the message loop.
#include "keep_alive.h"
#include "tform1.h"
#include "tfrmupload.h"

#include <windows.h>
#include <commctrl.h>

#include <filesystem>
#include <vector>

namespace {

std::filesystem::path programFolder()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // A result equal to the buffer size means the path was cut off, so the buffer doubles,
        // from 260 to 520 characters at first, and the call is repeated.
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS |
                                                       ICC_BAR_CLASSES | ICC_ANIMATE_CLASS |
                                                       ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    const std::filesystem::path appDir = programFolder();
    // Declared before Form1, which receives it, and therefore destroyed after it.
    Tfrmupload frmupload(instance, appDir);
    TForm1 Form1(instance, appDir, frmupload);
    // Set before the message loop starts, so that keyboard navigation works from its first
    // message.
    updater::setDialogWindow(Form1.handle());
    ::ShowWindow(Form1.handle(), show);
    ::UpdateWindow(Form1.handle());
    // Comes after the window is shown, so the user sees it while the start-up work runs.
    Form1.FormCreate();
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) updater::dispatchMessage(msg);
    return 0;
}

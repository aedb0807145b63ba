#include "tfrmupload.h"

#include "controls.h"
#include "keep_alive.h"
#include "message_boxes.h"
#include "program_start.h"
#include "window_flow.h"

#include <commctrl.h>

using namespace updater::win32;

Tfrmupload::Tfrmupload(HINSTANCE instance, std::filesystem::path installDir)
    : InstallDir(std::move(installDir))
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kHandoverClass;
    ::RegisterClassExW(&wc);
    // Never shown: it exists, as the installation's hand-over window always did, for its routine.
    hwnd_ = ::CreateWindowExW(0, kHandoverClass, L"\u8f6f\u4ef6\u5347\u7ea7", WS_CAPTION | WS_SYSMENU,
                              CW_USEDEFAULT, CW_USEDEFAULT, 311, 154, nullptr, nullptr, instance, nullptr);
    ::CreateWindowExW(0, ANIMATE_CLASSW, L"", WS_CHILD | WS_VISIBLE | ACS_TRANSPARENT, 8, 8, 272, 60, hwnd_,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(Animate1)), instance, nullptr);
}

Tfrmupload::~Tfrmupload()
{
    if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

void Tfrmupload::InstallUpdate(const updater::PassOutcome& pass, updater::UpdateLog& log, HWND owner,
                               bool tellUser)
{
    updater::HandoverOutcome outcome =
        updater::handOver(InstallDir, pass, updater::startProgram, log, updater::runKeepingWindowAlive);
    // A user who closed the window during the pass finds the reasons in the log.
    if (auto notice = updater::handoverNotice(pass, outcome, log); notice && tellUser)
        inform(owner, notice->text, notice->detail);
    // Ends the message loop without the main window's close query.
    ::PostQuitMessage(0);
}

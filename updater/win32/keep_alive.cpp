/*
 * Runs a blocking call on a helper thread while the calling window thread keeps dispatching its
 * messages. Once the helper is done it is joined, the remaining messages are handled, and a quit
 * request and then an exception are passed on to the caller.
 */
#include "keep_alive.h"

#include <windows.h>

#include <atomic>
#include <exception>
#include <thread>

namespace updater {
namespace {

// A counter and not a flag, because a message dispatched during one call can start another.
int running = 0;
HWND dialogWindow = nullptr;

}  // namespace

void setDialogWindow(HWND window)
{
    dialogWindow = window;
}

void dispatchMessage(MSG& msg)
{
    if (dialogWindow != nullptr && ::IsDialogMessageW(dialogWindow, &msg)) return;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
}

bool blockingCallRunning()
{
    return running > 0;
}

void runKeepingWindowAlive(const std::function<void()>& work)
{
    const DWORD windowThread = ::GetCurrentThreadId();
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    ++running;
    std::thread helper([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Must precede the post: otherwise the loop could wake, still read false and block in
        // GetMessageW again.
        done = true;
        // Wakes the loop below; queued behind whatever `work` posted.
        ::PostThreadMessageW(windowThread, WM_NULL, 0, 0);
    });
    bool quit = false;
    int quitCode = 0;
    MSG msg;
    while (!done) {
        if (::GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        dispatchMessage(msg);
    }
    helper.join();
    // What the helper posted last is handled before the caller goes on.
    while (!quit && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        dispatchMessage(msg);
    }
    --running;
    if (quit) ::PostQuitMessage(quitCode);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace updater

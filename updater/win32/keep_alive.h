// The Win32 window's way of running the core's blocking calls: on a helper
// thread, while the window thread keeps dispatching its messages (painting, the
// Close button, the transfer events the helper posts).
#pragma once

#include "blocking_runner.h"

#include <windows.h>

namespace updater {

// Runs `work` on a helper thread and dispatches the calling thread's messages
// until it has finished; rethrows what it threw. A WM_QUIT that arrives meanwhile
// is posted again once the work is done.
void runKeepingWindowAlive(const std::function<void()>& work);

// Whether the window thread is inside runKeepingWindowAlive.
bool blockingCallRunning();

// The window whose keyboard navigation and access keys every message loop serves.
void setDialogWindow(HWND window);
// Translates and dispatches one message (through the dialog window's navigation first).
void dispatchMessage(MSG& msg);

}  // namespace updater

// The Qt window's way of running the core's blocking calls: on a helper thread,
// while the window keeps serving its own events (painting, the Close button).
#pragma once

#include "blocking_runner.h"

namespace updater {

// Runs `work` on a helper thread while the calling thread runs a local Qt event
// loop; returns when `work` has finished and rethrows what it threw. Events that
// `work` posted to the calling thread are handled before it returns.
void runKeepingEventsAlive(const std::function<void()>& work);

}  // namespace updater

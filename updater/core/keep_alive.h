// How the blocking network and database calls run. Plain callers run them in
// place; the window runs them on a helper thread and keeps serving its own
// events (painting, the Close button) until they are done.
#pragma once

#include <functional>

namespace updater {

using BlockingRunner = std::function<void(const std::function<void()>&)>;

// Runs `work` on a helper thread while the calling thread runs a local Qt event
// loop; returns when `work` has finished and rethrows what it threw. Events that
// `work` posted to the calling thread are handled before it returns.
void runKeepingEventsAlive(const std::function<void()>& work);

}  // namespace updater

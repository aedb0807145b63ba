// How the core runs its blocking network and database calls. A plain caller
// (a tool, a test) runs them in place; a window runs them off its own thread and
// keeps serving its events until they are done (the Qt window's runner is in
// qt/keep_alive.h). Whatever the work throws reaches the caller of the runner.
#pragma once

#include <functional>

namespace updater {

using BlockingRunner = std::function<void(const std::function<void()>&)>;

}  // namespace updater

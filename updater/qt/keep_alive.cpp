#include "keep_alive.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <exception>
#include <thread>

namespace updater {

void runKeepingEventsAlive(const std::function<void()>& work)
{
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread helper([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued behind whatever `work` posted, so those events are handled first.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The loop also ends early when the application is quitting; the helper
    // thread is then awaited without serving events.
    loop.exec();
    helper.join();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace updater

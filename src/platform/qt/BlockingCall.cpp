/*
 * Queues the work on Qt's global pool and posts the follow-up to the main thread once the work has
 * returned.
 */
#include "platform/qt/BlockingCall.h"

#include "platform/ThreadName.h"

#include <QRunnable>
#include <QThreadPool>

namespace orvane::platform::detail {

void runOnWorkerThread(std::function<void()> work, std::function<void()> afterOnMainThread) {
    QThreadPool::globalInstance()->start(
        [work = std::move(work), after = std::move(afterOnMainThread)]() mutable {
            ThreadName::setCurrent("Orvane.worker");
            // BlockingCall stores its function's exceptions, so the post below is still reached.
            work();
            Resumption::postToMainThread(std::move(after));
        });
}

} // namespace orvane::platform::detail

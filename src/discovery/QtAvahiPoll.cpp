/*
 * Implements Avahi's poll interface with Qt objects: two socket notifiers for a watch, a
 * single-shot timer for a timeout. Avahi creates, updates and frees them through the function
 * table that the constructor fills; Qt's signals come back through the two dispatch functions,
 * which call Avahi's callback. The dispatching and freed flags let a callback free the very object
 * it was called for, with deletion put off until it returns.
 */
#include "discovery/QtAvahiPoll.h"

#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <sys/time.h>

// Avahi declares these types without defining them: each poll implementation brings its own.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent wanted{};
    AvahiWatchEvent happened{}; // during a callback, what woke it
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
    // While this is set, watchFree() only marks the watch and leaves the deletion to
    // dispatchWatch().
    bool dispatching = false;
    bool freed = false;
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    std::unique_ptr<QTimer> timer;
    bool dispatching = false;
    bool freed = false;
};

namespace orvane::discovery {

namespace {

void applyEvents(AvahiWatch* watch) {
    watch->read->setEnabled(!watch->freed && (watch->wanted & AVAHI_WATCH_IN) != 0);
    watch->write->setEnabled(!watch->freed && (watch->wanted & AVAHI_WATCH_OUT) != 0);
}

// The callback may free the watch (or timeout) it is called for; then it is deleted only once
// the callback has returned, and the Qt object whose signal is being delivered is left to the
// event loop.
void dispatchWatch(AvahiWatch* watch, AvahiWatchEvent event) {
    // An event loop run inside the callback could deliver another activation; it is dropped here,
    // so callbacks for one watch do not nest.
    if (watch->freed || watch->dispatching) {
        return;
    }
    watch->dispatching = true;
    watch->happened = event;
    watch->callback(watch, watch->fd, event, watch->userdata);
    watch->happened = AvahiWatchEvent{};
    watch->dispatching = false;
    if (watch->freed) {
        // watchFree() has already disabled both notifiers, so neither can fire with a pointer to
        // the deleted watch while waiting for the event loop.
        watch->read.release()->deleteLater();
        watch->write.release()->deleteLater();
        delete watch;
    }
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                     void* userdata) {
    auto* watch = new AvahiWatch;
    watch->fd = fd;
    watch->wanted = event;
    watch->callback = callback;
    watch->userdata = userdata;
    watch->read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    watch->write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    QObject::connect(watch->read.get(), &QSocketNotifier::activated, watch->read.get(),
                     [watch] { dispatchWatch(watch, AVAHI_WATCH_IN); });
    QObject::connect(watch->write.get(), &QSocketNotifier::activated, watch->write.get(),
                     [watch] { dispatchWatch(watch, AVAHI_WATCH_OUT); });
    // A new notifier starts out enabled; this switches off the direction Avahi did not ask for.
    applyEvents(watch);
    return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
    watch->wanted = event;
    applyEvents(watch);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) {
    return watch->happened;
}

void watchFree(AvahiWatch* watch) {
    if (watch->dispatching) {
        watch->freed = true;
        applyEvents(watch);
        return;
    }
    delete watch;
}

void armTimeout(AvahiTimeout* timeout, const struct timeval* when) {
    // A null time disables the timeout but keeps it, ready for a later update.
    if (when == nullptr) {
        timeout->timer->stop();
        return;
    }
    // Avahi gives absolute times of the wall clock.
    timeval now{};
    gettimeofday(&now, nullptr);
    // Adding 999 rounds a started millisecond up, so that the timer is not set too short: with 500
    // microseconds left, (500 + 999) / 1000 gives 1, not 0.
    long long milliseconds = (static_cast<long long>(when->tv_sec) - now.tv_sec) * 1000 +
                             (static_cast<long long>(when->tv_usec) - now.tv_usec + 999) / 1000;
    // A time already past fires on the next pass of the event loop, not from within this call.
    if (milliseconds < 0) {
        milliseconds = 0;
    }
    timeout->timer->start(std::chrono::milliseconds(milliseconds));
}

void dispatchTimeout(AvahiTimeout* timeout) {
    if (timeout->freed) {
        return;
    }
    timeout->dispatching = true;
    timeout->callback(timeout, timeout->userdata);
    timeout->dispatching = false;
    // Read only after the callback has returned, since the callback may have called timeoutFree().
    // It may also have armed the timer again, which then stays armed.
    if (timeout->freed) {
        timeout->timer.release()->deleteLater();
        delete timeout;
    }
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* when, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto* timeout = new AvahiTimeout;
    timeout->callback = callback;
    timeout->userdata = userdata;
    timeout->timer = std::make_unique<QTimer>();
    timeout->timer->setSingleShot(true); // expired means disabled until updated
    timeout->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timeout->timer.get(), &QTimer::timeout, timeout->timer.get(),
                     [timeout] { dispatchTimeout(timeout); });
    armTimeout(timeout, when);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* when) {
    // Arming a timeout already marked as freed would restart a timer that is about to lose its
    // timeout.
    if (!timeout->freed) {
        armTimeout(timeout, when);
    }
}

void timeoutFree(AvahiTimeout* timeout) {
    if (timeout->dispatching) {
        timeout->freed = true;
        timeout->timer->stop();
        return;
    }
    delete timeout;
}

} // namespace

QtAvahiPoll::QtAvahiPoll()
    : api_{} {
    // The functions in the table do not use this pointer; their state lives in the watches and
    // timeouts themselves.
    api_.userdata = this;
    api_.watch_new = watchNew;
    api_.watch_update = watchUpdate;
    api_.watch_get_events = watchGetEvents;
    api_.watch_free = watchFree;
    api_.timeout_new = timeoutNew;
    api_.timeout_update = timeoutUpdate;
    api_.timeout_free = timeoutFree;
}

} // namespace orvane::discovery

#pragma once

#include <avahi-common/watch.h>

namespace orvane::discovery {

// Runs Avahi's file-descriptor watches and timeouts on Qt's event loop (socket notifiers and
// timers), so that every Avahi callback arrives on the thread that owns the loop: the main thread.
// Must outlive every Avahi object made with it (free the client first).
class QtAvahiPoll {
public:
    QtAvahiPoll();
    QtAvahiPoll(const QtAvahiPoll&) = delete;
    QtAvahiPoll& operator=(const QtAvahiPoll&) = delete;

    const AvahiPoll* api() const { return &api_; }

private:
    AvahiPoll api_;
};

} // namespace orvane::discovery

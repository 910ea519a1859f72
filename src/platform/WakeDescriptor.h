#pragma once

#include <optional>

namespace orvane::platform {

// A descriptor that a thread waiting in poll() watches for being told to look again (to stop, or
// because something it waits for came back). wake() may be called from any thread and from a
// signal handler; wakes before the next drain() count as one.
class WakeDescriptor {
public:
    // Throws platform::Error when the system has no descriptor left.
    WakeDescriptor();
    ~WakeDescriptor();
    WakeDescriptor(const WakeDescriptor&) = delete;
    WakeDescriptor& operator=(const WakeDescriptor&) = delete;

    // Readable (POLLIN) from a wake() until the next drain().
    int fd() const { return fd_; }
    void wake() noexcept;
    // Makes the descriptor unreadable again; true when it had been woken.
    bool drain() noexcept;
    // Waits until `fd` is readable, fails or hangs up, or until a wake(); leaves the wake as it is.
    // `fd`'s poll events (none when a signal ended the wait), or nothing once woken or when poll
    // fails.
    std::optional<short> waitFor(int fd) const;

private:
    int fd_;
};

} // namespace orvane::platform

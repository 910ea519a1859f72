#pragma once

#include <atomic>
#include <string>

// Xlib's own declarations, repeated so that this header does not bring in Xlib's macros.
typedef struct _XDisplay Display;
typedef unsigned long Window;

namespace orvane::platform::x11 {

// One Xlib connection used by one thread at a time. Unlike a plain XOpenDisplay it never ends
// the process: X errors on it are recorded (see sync) and a lost server only marks it broken.
class X11Connection {
public:
    // `displayName` empty means $DISPLAY; with an `authorityFile` its cookie is presented instead
    // of the user's. Throws X11Error when the server cannot be reached.
    explicit X11Connection(const std::string& displayName, const std::string& authorityFile = {});
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const;
    int fd() const;
    const std::string& name() const { return name_; }

    // True once the server has gone away; every later request is dropped.
    bool broken() const { return broken_.load(std::memory_order_relaxed); }
    // Looks at the socket without talking to the server and marks the connection broken when the
    // server has hung up; true while it has not.
    bool checkAlive();

    // Waits until the server has handled every request so far and returns the code of the first X
    // error since the last call, or 0.
    int sync();
    // The first X error code recorded since the last call, or 0, without waiting.
    int takeError();

private:
    friend struct X11ConnectionHandlers;
    Display* display_ = nullptr;
    std::string name_;
    std::atomic<bool> broken_{false};
    std::atomic<int> error_{0};
};

} // namespace orvane::platform::x11

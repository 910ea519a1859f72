#pragma once

#include <string>
#include <sys/types.h>

namespace orvane::fakes {

// A dbus-daemon of the test's own, as the session bus: started on construction with a socket in
// a fresh folder, DBUS_SESSION_BUS_ADDRESS pointing at it for this process (set it before the
// first use of the session bus), ended by its PID on destruction. address() is empty when the
// daemon could not be started (dbus-daemon missing).
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
    std::string folder_;
};

} // namespace orvane::fakes

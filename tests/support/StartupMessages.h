#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvane::platform::x11 {
class X11Connection;
}

namespace orvane::support {

// Startup notification on an X server as a launcher and a window manager see it: the messages
// that reach the root window, in 20-byte pieces put together per sending window, and the
// identifier a window carries.
class StartupMessages {
public:
    StartupMessages(const std::string& displayName, const std::string& authorityFile);
    ~StartupMessages();
    StartupMessages(const StartupMessages&) = delete;
    StartupMessages& operator=(const StartupMessages&) = delete;

    // Reads what has arrived; every complete message so far, in order.
    const std::vector<std::string>& read();
    // The _NET_STARTUP_ID a window manager finds for the window: the window's own, else its client
    // leader's (where Qt puts it); empty when neither has one.
    std::string startupIdOf(unsigned long window);

private:
    std::string property(unsigned long window, const char* name, unsigned long type);

    std::unique_ptr<platform::x11::X11Connection> connection_;
    unsigned long begin_ = 0;
    unsigned long more_ = 0;
    std::map<unsigned long, std::string> partial_;
    std::vector<std::string> complete_;
};

} // namespace orvane::support

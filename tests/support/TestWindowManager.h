#pragma once

#include <string>
#include <sys/types.h>

namespace orvane::support {

// A window manager (openbox) on a private X server, as a user's desktop has one, with a home
// folder of its own so that nothing of the user's settings or caches is read or written. It is
// started with the server's display and cookie and ended by its PID.
class TestWindowManager {
public:
    // Starts program and waits until it has announced itself on the root window (EWMH), up to
    // 20 seconds. A server that only listens on this network namespace's abstract socket wants
    // this made in that namespace.
    TestWindowManager(const std::string& program, const std::string& display,
                      const std::string& authorityFile);
    ~TestWindowManager();
    TestWindowManager(const TestWindowManager&) = delete;
    TestWindowManager& operator=(const TestWindowManager&) = delete;

    // Whether it runs and has announced itself; why not otherwise.
    bool runs() const { return pid_ > 0; }
    const std::string& problem() const { return problem_; }

private:
    void stop();

    pid_t pid_ = -1;
    std::string folder_;
    std::string problem_;
};

} // namespace orvane::support

#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::platform {
class TaskCancellation;
}

namespace orvane::platform::x11 {

// A private X server (Xvfb, or Xorg with a config of its own) run by this process: its own
// display number (chosen by the server through -displayfd), its own authority cookie, no TCP
// listener, its own folder as working directory. A thread of the object's own starts the server
// and waits for it to exit; the server is asked to end when that thread is gone, so it cannot
// outlive this process.
class XServerProcess {
public:
    struct Options {
        // Found on PATH unless it holds a slash.
        std::string executable = "Xvfb";
        // Arguments after the ones this class always passes (-displayfd, -auth, -nolisten tcp, -noreset).
        std::vector<std::string> arguments;
        // Files (name, contents) written into the server's own folder before it starts. The
        // server runs in that folder, so arguments name them by their bare names (Xorg takes a
        // -config of a user who is not root only as a path relative to where it runs).
        std::vector<std::pair<std::string, std::string>> files;
        // The name of the thread that watches the server.
        std::string threadName = "Orvane.xserver";
        std::chrono::milliseconds startTimeout{10000};
        // Ends start with platform::CancellationError soon after it is cancelled; may be null.
        const TaskCancellation* cancellation = nullptr;
        // Called once on the watching thread when the server exits without terminate() having been called.
        std::function<void()> onExit;
    };

    // The program's path: `name` itself when it holds a slash, else the first match on PATH;
    // empty when there is none that can be run.
    static std::string findExecutable(const std::string& name);

    // Starts the server and returns once it accepts connections. Throws X11Error.
    static std::unique_ptr<XServerProcess> start(Options options);
    // Ends the server (SIGTERM, then SIGKILL after 2 s) and removes its folder.
    ~XServerProcess();
    XServerProcess(const XServerProcess&) = delete;
    XServerProcess& operator=(const XServerProcess&) = delete;

    // ":N".
    const std::string& displayName() const { return displayName_; }
    const std::string& authorityFile() const { return authorityFile_; }
    pid_t pid() const { return pid_; }

    bool exited() const;
    // Waits up to `timeout` for the server to exit; true when it has.
    bool waitForExit(std::chrono::milliseconds timeout) const;
    // Ends the server and waits for it; onExit is not called.
    void terminate();

private:
    explicit XServerProcess(Options options);
    void watch(std::vector<std::string> argv);

    Options options_;
    std::string directory_;
    std::string authorityFile_;
    std::string logFile_;
    std::string displayName_;
    pid_t pid_ = -1;
    int displayPipe_ = -1;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool spawned_ = false;
    std::string spawnError_;
    bool exited_ = false;
    bool terminating_ = false;
    std::thread watcher_;
};

} // namespace orvane::platform::x11

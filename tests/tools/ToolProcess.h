#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace orvane::tools {

// orvane-link run as a child process with its stdout and stderr collected. The destructor
// kills the child (by its PID) if it still runs and reaps it.
class ToolProcess {
public:
    // What becomes of the child's stderr: collected (errors()), or left on this process's own
    // (for a benchmark whose reader watches the tool's log as it runs).
    enum class Errors { collect, inherit };

    explicit ToolProcess(std::vector<std::string> arguments, Errors errors = Errors::collect);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // The next line of stdout, or none when none came within the time or the output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // The exit status, or none (the child is then killed) when it did not end in time.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(int number);
    // The child's process ID, for reading what it holds from /proc.
    pid_t pid() const { return pid_; }

    // Everything printed so far (complete once wait returned); errors() stays empty with
    // Errors::inherit.
    std::string output();
    std::string errors();
    std::vector<std::string> outputLines();

private:
    void collect(int fd, std::string& into);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    std::size_t consumed_ = 0; // of out_, by readLine
    bool outClosed_ = false;
    std::thread outReader_;
    std::thread errReader_;
};

} // namespace orvane::tools

/*
 * Runs the tool as a child and gathers its output on reader threads, one for each pipe, so that a
 * full pipe never blocks the child. The readers append under lock_ and signal changed_, on which
 * readLine() waits. The child's status is kept once it has been reaped, which stops later calls
 * from signalling or waiting for that PID again.
 */
#include "ToolProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::tools {

ToolProcess::ToolProcess(std::vector<std::string> arguments, Errors errors) {
    const bool collectErrors = errors == Errors::collect;
    int out[2];
    int err[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of other children, whose copy of a write end would
    // hold back the end of file. The copies made by dup2 lose the flag and survive in this child.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    if (collectErrors && ::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (collectErrors) {
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    }
    std::vector<std::string> all{ORVANE_LINK_TOOL};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // After a failed start no process holds the write end, so the reader ends at once and
    // readLine() gives none.
    if (posix_spawn(&pid_, ORVANE_LINK_TOOL, &actions, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The reader sees the end of file because this process has closed its own write end first.
    outReader_ = std::thread([this, fd = out[0]] {
        collect(fd, out_);
        std::lock_guard guard(lock_);
        outClosed_ = true;
        changed_.notify_all();
    });
    if (collectErrors) {
        ::close(err[1]);
        errReader_ = std::thread([this, fd = err[0]] { collect(fd, err_); });
    }
}

ToolProcess::~ToolProcess() {
    // The kill comes before the joins: the readers finish when the child's pipe ends close.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (outReader_.joinable()) {
        outReader_.join();
    }
    if (errReader_.joinable()) {
        errReader_.join();
    }
}

void ToolProcess::collect(int fd, std::string& into) {
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // The lock is taken after read() returns, so a silent child does not block the callers.
        std::lock_guard guard(lock_);
        into.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
}

std::optional<std::string> ToolProcess::readLine(std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    const bool ready = changed_.wait_for(
        lock, timeout, [this] { return out_.find('\n', consumed_) != std::string::npos || outClosed_; });
    const auto end = out_.find('\n', consumed_);
    // An unfinished last line is not returned: from "a\nb" and a closed pipe come "a" and then
    // none.
    if (!ready || end == std::string::npos) {
        return std::nullopt;
    }
    std::string line = out_.substr(consumed_, end - consumed_);
    consumed_ = end + 1;
    return line;
}

std::optional<int> ToolProcess::wait(std::chrono::milliseconds timeout) {
    if (status_) {
        return status_;
    }
    if (pid_ <= 0) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Death by a signal is reported as a shell does, 128 plus its number, so SIGKILL gives
            // 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            // Marks the child as reaped; a later wait() returns this -1 at once.
            status_ = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The output is complete once the pipes are closed.
    outReader_.join();
    if (errReader_.joinable()) {
        errReader_.join();
    }
    return status_;
}

void ToolProcess::signal(int number) {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, number);
    }
}

std::string ToolProcess::output() {
    std::lock_guard guard(lock_);
    return out_;
}

std::string ToolProcess::errors() {
    std::lock_guard guard(lock_);
    return err_;
}

std::vector<std::string> ToolProcess::outputLines() {
    const std::string text = output();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // Without a final newline the count is huge and substr() cuts it at the end, so the last
        // partial line is kept.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

} // namespace orvane::tools

/*
 * Runs dbus-daemon as a child with its stdout on a pipe, reads the first line as the bus address
 * and publishes it in the environment. The destructor ends and reaps the child, then deletes the
 * socket folder.
 */
#include "fakes/PrivateSessionBus.h"

#include "fakes/TestFiles.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::fakes {

PrivateSessionBus::PrivateSessionBus() {
    folder_ = freshFolder("orvane-bus").string();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    const std::string listen = "--address=unix:dir=" + folder_;
    pid_ = fork();
    if (pid_ == 0) {
        // The copy made by dup2 lacks the close-on-exec flag, so stdout survives the exec while
        // both original pipe ends close.
        dup2(out[1], STDOUT_FILENO);
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", listen.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, a child that exits without printing ends the read with 0
    // instead of leaving it to wait.
    close(out[1]);
    if (pid_ < 0) {
        close(out[0]);
        return;
    }
    // The daemon prints its address, then a newline, once it listens.
    std::string line;
    pollfd wait{out[0], POLLIN, 0};
    // The ten seconds apply to each wait for more output, not to the whole line.
    while (line.find('\n') == std::string::npos && poll(&wait, 1, 10000) > 0) {
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (const auto end = line.find('\n'); end != std::string::npos) {
        address_ = line.substr(0, end);
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
}

PrivateSessionBus::~PrivateSessionBus() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

} // namespace orvane::fakes

/*
 * Starts a window manager on a given X display with a temporary home folder and ends it again. The
 * constructor returns once the program has announced itself on the root window, or stores the
 * reason in problem_ instead of throwing. pid_ is positive just while there is a child to end, and
 * stop() relies on that. The destructor stops the child first and then removes the folder, so the
 * program is not still writing there.
 */
#include "support/TestWindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvane::support {

namespace {

// Whether a window manager has announced itself on the root window (_NET_SUPPORTING_WM_CHECK).
bool announced(Display* viewer) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(viewer, DefaultRootWindow(viewer),
                                          XInternAtom(viewer, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                       data != nullptr && format == 32 && count == 1;
    if (data != nullptr) {
        XFree(data);
    }
    return found;
}

} // namespace

TestWindowManager::TestWindowManager(const std::string& program, const std::string& display,
                                     const std::string& authorityFile) {
    char folder[] = "/tmp/orvane-wm-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        problem_ = "no temporary folder";
        return;
    }
    folder_ = folder;
    std::vector<std::string> environment = {"HOME=" + folder_, "XDG_CONFIG_HOME=" + folder_ + "/config",
                                            "XDG_CACHE_HOME=" + folder_ + "/cache", "DISPLAY=" + display,
                                            "XAUTHORITY=" + authorityFile};
    // Inherited entries that are set above are left out, because with a name present twice it
    // would be up to the program which value counts. The "=" in the comparison keeps longer names
    // such as HOMEPAGE.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "DISPLAY=", "XAUTHORITY="}) {
            replaced = replaced || text.rfind(name, 0) == 0;
        }
        if (!replaced) {
            environment.push_back(text);
        }
    }
    // These pointers reach into the strings of environment, so they are collected after its last
    // push_back; a later one could move the strings.
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&pid_, name.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself. Resetting pid_ keeps stop() from signalling a
    // process that was not started.
    if (spawned != 0) {
        pid_ = -1;
        problem_ = program + " is not installed (scripts/install-deps installs it)";
        return;
    }
    Display* viewer = XOpenDisplay(display.c_str());
    if (viewer == nullptr) {
        problem_ = "cannot open the X display " + display;
        stop();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!announced(viewer)) {
        // This waitpid also collects the ended child. Its number may then be used again by the
        // system, so pid_ is cleared at once and stop() leaves it alone.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            problem_ = program + " exited at start";
            pid_ = -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            problem_ = program + " did not announce itself";
            stop();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(viewer);
}

TestWindowManager::~TestWindowManager() {
    stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        // The overload with an error code does not throw for file system errors, which would end
        // the program from a destructor.
        std::filesystem::remove_all(folder_, ignored);
    }
}

void TestWindowManager::stop() {
    // Makes a second call harmless. It also matters for kill(), where 0 and -1 address whole
    // groups of processes instead of one.
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
        // An error other than an interrupted call means there is no child left to wait for, so
        // waiting on would just use up the five seconds.
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            break;
        }
        // After five seconds SIGKILL follows, which a process cannot ignore, so the wait after it
        // can block.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

} // namespace orvane::support

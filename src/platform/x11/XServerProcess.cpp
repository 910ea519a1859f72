#include "platform/x11/XServerProcess.h"

#include "platform/CancellationError.h"
#include "platform/TaskCancellation.h"
#include "platform/ThreadName.h"
#include "platform/ThreadReaper.h"
#include "platform/x11/X11Error.h"
#include "platform/x11/XAuthority.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::platform::x11 {

namespace {

// The descriptor number the server is told to write its display number to; watch() puts the pipe
// there before exec.
constexpr int displayFd = 3;

std::string privateDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    std::string base =
        (runtime && *runtime && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) ? runtime : "/tmp";
    // mkdtemp() replaces the six X characters in this string with a unique ending and creates the
    // folder for this user alone.
    std::string pattern = base + "/orvane-xserver-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        throw X11Error("Could not make a folder for the X server in " + base + ": " + std::strerror(errno));
    }
    return pattern;
}

// The last non-empty line the server wrote, to explain why it did not start.
std::string lastLine(const std::string& path) {
    // A log that cannot be opened yields no lines, and the empty result makes start() leave out
    // the reason.
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            last = line;
        }
    }
    return last;
}

} // namespace

// A name with a slash is checked as it stands. Others are tried in PATH order and the first hit
// wins: with /opt/bin:/usr/bin, Xvfb is looked for as /opt/bin/Xvfb, then /usr/bin/Xvfb. An empty
// result means not found.
std::string XServerProcess::findExecutable(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

XServerProcess::XServerProcess(Options options)
    : options_(std::move(options)) {}

std::unique_ptr<XServerProcess> XServerProcess::start(Options options) {
    const std::string executable = findExecutable(options.executable);
    if (executable.empty()) {
        throw X11Error("Cannot find the X server program " + options.executable);
    }
    // From here on the object owns what start() sets up, so a later throw runs the destructor,
    // which stops the server and removes the folder. The options have been moved and must be read
    // through the server.
    std::unique_ptr<XServerProcess> server(new XServerProcess(std::move(options)));
    server->directory_ = privateDirectory();
    server->authorityFile_ = server->directory_ + "/Xauthority";
    server->logFile_ = server->directory_ + "/server.log";
    // The number is not known until the server picks one, so this first entry leaves it empty to
    // match any display.
    XAuthority::generate().write(server->authorityFile_, "");
    for (const auto& [name, contents] : server->options_.files) {
        // A slash could lead out of the folder, and the other two names belong to files that this
        // class uses itself.
        if (name.empty() || name.find('/') != std::string::npos || name == "Xauthority" ||
            name == "server.log") {
            throw X11Error("The X server's file name " + name + " is not a plain new name");
        }
        std::ofstream out(server->directory_ + "/" + name, std::ios::binary | std::ios::trunc);
        out << contents;
        if (!out.flush()) {
            throw X11Error("Could not write the X server's " + name + " in " + server->directory_);
        }
    }

    int fds[2];
    // Close-on-exec keeps both ends out of other programs this process may start, where a stray
    // write end would hold back the end-of-file that start() relies on.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw X11Error(std::string("Could not start the X server: ") + std::strerror(errno));
    }
    server->displayPipe_ = fds[0];

    std::vector<std::string> argv{
        executable, "-displayfd", std::to_string(displayFd), "-auth", server->authorityFile_, "-nolisten",
        "tcp",      "-noreset"};
    argv.insert(argv.end(), server->options_.arguments.begin(), server->options_.arguments.end());
    argv.push_back(std::to_string(fds[1])); // the write end, taken off again by watch()
    // The fork happens on this thread because the child's parent-death signal follows the thread
    // that created it. The thread must therefore last as long as the server, which it does by
    // waiting for the exit.
    server->watcher_ =
        std::thread([raw = server.get(), argv = std::move(argv)]() mutable { raw->watch(std::move(argv)); });

    {
        std::unique_lock lock(server->mutex_);
        // This tells only whether fork() worked. A failed exec makes the child exit, which shows
        // up below as end-of-file on the pipe.
        server->changed_.wait(lock, [&] { return server->spawned_ || !server->spawnError_.empty(); });
        if (!server->spawnError_.empty()) {
            throw X11Error(server->spawnError_);
        }
    }

    // The server writes its display number and a newline once it accepts connections.
    std::string number;
    // A steady clock keeps the limit right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + server->options_.startTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw X11Error("The X server did not start within " +
                           std::to_string(server->options_.startTimeout.count()) + " ms");
        }
        if (server->options_.cancellation && server->options_.cancellation->cancelled()) {
            throw CancellationError();
        }
        pollfd p{server->displayPipe_, POLLIN, 0};
        // Short slices, so that a cancelled start ends soon.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            // Nothing arrived in this slice; going round again checks the deadline and the
            // cancellation token.
            continue;
        }
        char c = 0;
        // Read one byte at a time up to the newline: "1", "2", newline gives the number 12 and the
        // display name ":12".
        const ssize_t got = ::read(server->displayPipe_, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // End-of-file came before the newline. Waiting for the exit, for at most two seconds,
            // gives the server time to finish its log before the last line is taken from it.
            server->waitForExit(std::chrono::milliseconds(2000));
            const std::string why = lastLine(server->logFile_);
            throw X11Error("The X server exited at start" + (why.empty() ? std::string() : ": " + why));
        }
        if (c == '\n') {
            break;
        }
        number.push_back(c);
    }
    ::close(server->displayPipe_);
    // Tells the destructor that this descriptor is already closed.
    server->displayPipe_ = -1;
    server->displayName_ = ":" + number;
    // Now that the number is known, name it in the file so that every client library matches it.
    XAuthority::read(server->authorityFile_).write(server->authorityFile_, number);
    return server;
}

void XServerProcess::watch(std::vector<std::string> argv) {
    ThreadName::setCurrent(options_.threadName);
    const auto onExit = options_.onExit; // the owner may be destroyed from inside it
    const int writeEnd = std::stoi(argv.back());
    argv.pop_back();
    // Built before fork(), since the child must not allocate memory. The pointers refer to the
    // strings in argv, which must stay unchanged until exec.
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    const std::string log = logFile_;
    const std::string directory = directory_;
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // this thread's end, whatever the reason, ends the server
        // If the parent ended before prctl() took effect, no signal would come for it, so the
        // child leaves by itself.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::setpgid(0, 0);
        // A signal mask and ignored signals survive exec, so both are reset here to keep the
        // server from inheriting this process's settings.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGCHLD, SIG_DFL);
        // Copies numbered 10 or higher cannot be overwritten when 0 to 3 are filled below; a write
        // end that happened to be 1 would otherwise be lost to the log. dup2() also leaves the
        // targets without close-on-exec. A failed open() passes -1 to fcntl(), which fails too, so
        // the one check covers both.
        const int pipeFd = ::fcntl(writeEnd, F_DUPFD, 10);
        const int logFd = ::fcntl(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), F_DUPFD, 10);
        const int nullFd = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 10);
        if (pipeFd < 0 || logFd < 0 || nullFd < 0) {
            ::_exit(127);
        }
        ::dup2(nullFd, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        ::dup2(pipeFd, displayFd);
        ::close_range(displayFd + 1, ~0U, 0);
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(127);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // Saved before close(), which may change errno. The write end has to be closed in this
    // process, or start() would not see end-of-file when the server dies.
    const int forkErrno = errno;
    ::close(writeEnd);
    {
        std::lock_guard lock(mutex_);
        if (pid < 0) {
            spawnError_ = std::string("Could not start the X server: ") + std::strerror(forkErrno);
        } else {
            pid_ = pid;
            spawned_ = true;
        }
    }
    changed_.notify_all();
    if (pid < 0) {
        return;
    }

    // Wait without reaping, so that the pid stays ours while terminate() may still signal it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    bool report = false;
    {
        // Reaping and setting exited_ under one lock means that terminate(), which signals under
        // the same lock, finds either a pid that is still ours or exited_ set.
        std::lock_guard lock(mutex_);
        ::waitpid(pid, nullptr, 0);
        exited_ = true;
        // An exit that terminate() asked for is not reported; one that comes by itself is, even
        // during start().
        report = !terminating_;
    }
    changed_.notify_all();
    if (report && onExit) {
        onExit();
    }
}

bool XServerProcess::exited() const {
    std::lock_guard lock(mutex_);
    return exited_;
}

bool XServerProcess::waitForExit(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Also true when no server was ever spawned; false means the timeout passed first.
    return changed_.wait_for(lock, timeout, [this] { return exited_ || !spawned_; });
}

void XServerProcess::terminate() {
    std::unique_lock lock(mutex_);
    // Covers a second call and a call from inside onExit, where exited_ is already set, so the
    // watcher thread does not wait for itself.
    if (!spawned_ || exited_) {
        terminating_ = true;
        return;
    }
    // Set before the signal, so that watch() does not report this exit to onExit.
    terminating_ = true;
    ::kill(pid_, SIGTERM);
    // Waiting releases the mutex, which watch() needs to set exited_. After two seconds SIGKILL
    // follows, which a process cannot catch or ignore, so the second wait has no limit.
    if (!changed_.wait_for(lock, std::chrono::seconds(2), [this] { return exited_; })) {
        ::kill(pid_, SIGKILL);
        changed_.wait(lock, [this] { return exited_; });
    }
}

XServerProcess::~XServerProcess() {
    terminate();
    if (watcher_.joinable()) {
        if (watcher_.get_id() == std::this_thread::get_id()) {
            // Destroyed from its own onExit: the thread ends right after.
            platform::ThreadReaper::adoptCurrent(std::move(watcher_));
        } else {
            watcher_.join();
        }
    }
    if (displayPipe_ >= 0) {
        ::close(displayPipe_);
    }
    if (!directory_.empty()) {
        std::error_code ignored; // a folder of ours that mkdtemp made: everything in it is the server's
        std::filesystem::remove_all(directory_, ignored);
    }
}

} // namespace orvane::platform::x11

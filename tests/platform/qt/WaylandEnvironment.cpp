/*
 * Starts a private headless weston and a QGuiApplication connected to it, and takes pictures of
 * what the compositor shows. A static initialiser registers a GoogleTest environment whose SetUp
 * and TearDown call start() and end() on the one shared instance. start() makes a temporary
 * folder, spawns weston with its socket there, waits for the socket, and only then points this
 * process at it and creates the application. A step that fails leaves its reason in unavailable_
 * and no application.
 */
#include "platform/qt/WaylandEnvironment.h"

#include <QDir>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvane::testing {

namespace {

class Registration : public ::testing::Environment {
public:
    void SetUp() override { WaylandEnvironment::current().start(); }
    void TearDown() override { WaylandEnvironment::current().end(); }
};

// GoogleTest takes ownership of the object. The pointer exists only so that the registration runs
// during static initialisation, before the tests start.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new Registration);

// QGuiApplication keeps references to argc and argv, so they must outlive it and can't be locals
// of start().
int applicationArgc = 1;
char applicationName[] = "orvane-wayland-tests";
char* applicationArgv[] = {applicationName, nullptr};

// Runs a program with extra environment entries and waits for it; its exit status, or -1.
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& extra,
        const std::string& folder) {
    // The extra entries go first because glibc's getenv takes the first match, so they win over an
    // inherited entry of the same name.
    std::vector<std::string> environment = extra;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        // The pointers lead into the strings of the vectors, which must not change until the spawn
        // is done. The cast only satisfies the signature.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the folder of the child alone. The screenshot tool writes its picture to its working
    // folder, which is how screenshot() finds it.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait, which is then simply repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by a signal has no exit status and counts as -1, like one that couldn't be
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

WaylandEnvironment& WaylandEnvironment::current() {
    static WaylandEnvironment environment;
    return environment;
}

void WaylandEnvironment::start() {
    // A writable array, since mkdtemp replaces the X's in place.
    char folder[] = "/tmp/orvane-wayland-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        unavailable_ = "no temporary folder";
        return;
    }
    folder_ = folder;
    socket_ = folder_ + "/wayland-orvane";
    std::vector<std::string> arguments = {
        "weston", "--backend=headless-backend.so",
        // Its GL renderer (Mesa's software one): the pixman one cannot
        // show the buffers Mesa's EGL attaches.
        "--use-gl", "--width=" + std::to_string(outputWidth), "--height=" + std::to_string(outputHeight),
        "--socket=wayland-orvane", "--idle-time=0", "--debug", "--log=" + folder_ + "/weston.log"};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + folder_, "LIBGL_ALWAYS_SOFTWARE=1"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string entryText = *entry;
        // rfind at position 0 tests for a prefix: "WAYLAND_DISPLAY=wayland-0" is dropped, while
        // "MY_DISPLAY=:1" stays. Dropping the inherited entries keeps weston from running inside
        // the user's session and leaves one value for each name set above.
        if (entryText.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entryText.rfind("WAYLAND_", 0) != 0 &&
            entryText.rfind("DISPLAY=", 0) != 0 && entryText.rfind("LIBGL_ALWAYS_SOFTWARE=", 0) != 0) {
            environment.emplace_back(*entry);
        }
    }
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "weston", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // The pid is unspecified after a failed spawn; -1 keeps end() from signalling anything.
        pid_ = -1;
        unavailable_ = "weston is not installed (scripts/install-deps installs it)";
        return;
    }
    // Weston makes its socket once it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(socket_ + ".lock") || !std::filesystem::exists(socket_)) {
        // With WNOHANG, waitpid gives 0 while weston runs and its pid once it has exited, so an
        // early exit ends the wait without the full 20 seconds.
        if (std::chrono::steady_clock::now() > deadline || waitpid(pid_, nullptr, WNOHANG) == pid_) {
            unavailable_ = "weston did not start (see " + folder_ + "/weston.log)";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setenv("WAYLAND_DISPLAY", socket_.c_str(), 1); // a full path: our own runtime folder stays
    unsetenv("DISPLAY");
    // Set before the application is made, because Qt chooses its platform plugin in the
    // constructor.
    setenv("QT_QPA_PLATFORM", "wayland", 1);
    application_ = std::make_unique<QGuiApplication>(applicationArgc, applicationArgv);
    // Otherwise closing the last window of one test would ask the shared application to quit.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void WaylandEnvironment::end() {
    // The application goes while its compositor still runs, as losing the Wayland connection is
    // fatal to a Qt client.
    application_.reset();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    // Empty when start() could not make the folder; then there is nothing to remove.
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

QImage WaylandEnvironment::screenshot() {
    const std::string shots = folder_ + "/shots";
    // Old pictures are cleared first, so the first entry found below is the one just taken.
    std::filesystem::remove_all(shots);
    std::filesystem::create_directories(shots);
    if (run({"weston-screenshooter"}, {"WAYLAND_DISPLAY=" + socket_}, shots) != 0) {
        return {};
    }
    for (const auto& entry : std::filesystem::directory_iterator(shots)) {
        return QImage(QString::fromStdString(entry.path().string()));
    }
    return {};
}

QImage WaylandEnvironment::screenshot(const std::string& file) {
    QImage picture = screenshot();
    const char* folder = std::getenv("ORVANE_TEST_SCREENSHOTS");
    if (folder != nullptr && *folder != '\0' && !picture.isNull()) {
        picture.save(QString::fromStdString(std::string(folder) + "/" + file + ".png"));
    }
    return picture;
}

} // namespace orvane::testing

/*
 * Gives the test process a private X server, a window manager if one was asked for, and a
 * QGuiApplication connected to both. withWindowManager only notes a program name during static
 * initialisation; start(), called through the registered GoogleTest environment, makes the
 * desktop, sets the environment variables, starts that program and creates the application last. A
 * window manager that fails leaves its reason in windowManagerProblem_, and the application is
 * made all the same. end() takes everything down in reverse.
 */
#include "platform/qt/XcbEnvironment.h"

#include <QImage>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace orvane::testing {

namespace {

class Registration : public ::testing::Environment {
public:
    void SetUp() override { XcbEnvironment::current().start(); }
    void TearDown() override { XcbEnvironment::current().end(); }
};

// Runs as a static initialiser, so linking this code in is enough. GoogleTest deletes the object.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new Registration);

// Kept at namespace scope because QGuiApplication refers to argc and argv for its whole life.
int argc = 1;
char name[] = "orvane-xcb-tests";
char* argv[] = {name, nullptr};

} // namespace

// Created on first use, so another file's static initialiser can call withWindowManager whatever
// the order of initialisation.
XcbEnvironment& XcbEnvironment::current() {
    static XcbEnvironment environment;
    return environment;
}

bool XcbEnvironment::withWindowManager(const std::string& program) {
    current().windowManagerProgram_ = program;
    return true;
}

void XcbEnvironment::start() {
    desktop_ = std::make_unique<platform::x11::testing::TestDesktop>(1280, 720);
    // The variables are set before anything is launched: the window manager inherits them and Qt
    // reads them in the application's constructor.
    setenv("DISPLAY", desktop_->displayName().c_str(), 1);
    setenv("XAUTHORITY", desktop_->authorityFile().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!windowManagerProgram_.empty()) {
        startWindowManager(windowManagerProgram_);
    }
    application_ = std::make_unique<QGuiApplication>(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

namespace {

// Whether a window manager has announced itself on the root window (EWMH).
bool windowManagerRuns(const std::string& display) {
    int screenNumber = 0;
    // xcb_connect gives an object even when it fails, so the error is asked for separately and the
    // disconnect below is needed in both cases.
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
    bool runs = false;
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const char* name = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        if (atom != nullptr) {
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
                nullptr);
            // One window id is 32 bits, so a set property has a length of 4 bytes. A missing one
            // also gets a reply, but with length 0.
            runs = property != nullptr && xcb_get_property_value_length(property) == 4;
            // xcb replies are allocated with malloc and belong to the caller; free accepts the
            // null of a failed request.
            std::free(property);
        }
        std::free(atom);
    }
    xcb_disconnect(connection);
    return runs;
}

} // namespace

void XcbEnvironment::startWindowManager(const std::string& program) {
    char folder[] = "/tmp/orvane-wm-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        windowManagerProblem_ = "no temporary folder";
        return;
    }
    windowManagerFolder_ = folder;
    // Its own home, so that nothing of the user's settings or caches is read or written.
    std::vector<std::string> environment = {"HOME=" + windowManagerFolder_,
                                            "XDG_CONFIG_HOME=" + windowManagerFolder_ + "/config",
                                            "XDG_CACHE_HOME=" + windowManagerFolder_ + "/cache"};
    // The rest is inherited, including the DISPLAY and XAUTHORITY that start() has just set, which
    // lead the program to the private server.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("HOME=", 0) != 0 && text.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
            text.rfind("XDG_CACHE_HOME=", 0) != 0) {
            environment.push_back(text);
        }
    }
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // A copy, because argv needs writable characters and program is const.
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&windowManager_, name.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // Every failure below ends with -1 here, since hasWindowManager() and end() take a
        // positive pid to mean a running process.
        windowManager_ = -1;
        windowManagerProblem_ = program + " is not installed (scripts/install-deps installs it)";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A started process isn't yet a working window manager, so the root window is polled every 20
    // ms until the announcement appears.
    while (!windowManagerRuns(desktop_->displayName())) {
        if (waitpid(windowManager_, nullptr, WNOHANG) == windowManager_) {
            windowManagerProblem_ = program + " exited at start";
            // waitpid has already collected the process, so its pid may no longer be used.
            windowManager_ = -1;
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            windowManagerProblem_ = program + " did not announce itself";
            kill(windowManager_, SIGKILL);
            // Collects the killed process, so that no zombie remains once the pid is forgotten.
            waitpid(windowManager_, nullptr, 0);
            windowManager_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void XcbEnvironment::end() {
    // The application and the window manager are both clients of the X server, so the server is
    // the last to go.
    application_.reset();
    if (windowManager_ > 0) {
        kill(windowManager_, SIGTERM);
        int status = 0;
        while (waitpid(windowManager_, &status, 0) < 0 && errno == EINTR) {
        }
        windowManager_ = -1;
    }
    if (!windowManagerFolder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(windowManagerFolder_, ignored);
    }
    desktop_.reset();
}

void XcbEnvironment::screenshot(const std::string& file) {
    const char* folder = std::getenv("ORVANE_TEST_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    int screenNumber = 0;
    // A connection of its own, so the picture is taken without touching the Qt or TestDesktop
    // connections.
    xcb_connection_t* connection = xcb_connect(desktop_->displayName().c_str(), &screenNumber);
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        int width = 0;
        int height = 0;
        // Asked for each time, because a test may have grown the screen beyond 1280 × 720.
        desktop_->screenSize(width, height);
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0xFFFFFFFF),
            nullptr);
        // 24-bit TrueColor: 4 bytes a pixel, B, G, R, unused.
        if (image != nullptr && xcb_get_image_data_length(image) >= width * height * 4) {
            // QImage uses the reply's memory without copying it, so the picture must be saved
            // before the reply is freed. At 1280 × 720 the reply must hold at least 3,686,400
            // bytes.
            const QImage picture(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32);
            picture.save(QString::fromStdString(std::string(folder) + "/" + file + ".png"));
        }
        std::free(image);
    }
    xcb_disconnect(connection);
}

} // namespace orvane::testing

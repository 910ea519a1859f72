// The application from outside: `orvane` processes on private Xvfb servers, each test with
// runtime, settings and state folders of its own. The test's X client finds the application's
// windows by title, closes them as a desktop's close button does (WM_DELETE_WINDOW), types its
// shortcuts and reads its pixels.
#include "fakes/CommaLocale.h"
#include "fakes/Eventually.h"
#include "fakes/TestFiles.h"
#include "platform/Version.h"
#include "platform/x11/X11Connection.h"
#include "support/DesktopUser.h"
#include "support/StartupMessages.h"
#include "support/TestDesktop.h"
#include "tools/ToolProcess.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace orvane::program {
namespace {

using namespace std::chrono_literals;
using fakes::eventually;
using platform::x11::X11Connection;
using support::TestDesktop;

// A private Xvfb and the test's own client on it.
class Screen {
public:
    Screen()
        : client_(desktop_.displayName(), desktop_.authorityFile())
        , startup_(desktop_.displayName(), desktop_.authorityFile()) {}

    // Where the application's windows are to go from now on.
    void useForNextStarts() const {
        setenv("DISPLAY", desktop_.displayName().c_str(), 1);
        setenv("XAUTHORITY", desktop_.authorityFile().c_str(), 1);
    }
    const std::string& name() const { return desktop_.displayName(); }

    // The shown top-level window of exactly that title, 0 when there is none.
    Window windowTitled(const std::string& title) {
        Display* display = client_.display();
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display, client_.root(), &root, &parent, &children, &count) == 0) {
            return 0;
        }
        for (unsigned i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable || attributes.width <= 1) {
                continue;
            }
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
                if (title == name) {
                    found = children[i];
                }
                XFree(name);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        client_.sync();
        return found;
    }
    bool shows(const std::string& title) { return windowTitled(title) != 0; }

    // The startup-notification messages a launcher on this screen has heard.
    const std::vector<std::string>& startupMessages() { return startup_.read(); }

    // What a window's close button does.
    void close(Window window) {
        Display* display = client_.display();
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        message.xclient.format = 32;
        message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        message.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &message);
        client_.sync();
    }

    // Types a shortcut into the window, which gets the keyboard focus first.
    void type(Window window, std::initializer_list<unsigned long> keysyms) {
        support::focusWindow(client_.display(), window);
        support::pressKeys(client_.display(), keysyms);
    }

    // The pixel a quarter into the window from its top left (away from the pointer, which the
    // picture has in its centre), as 0xRRGGBB; none when it cannot be read.
    std::optional<std::uint32_t> quarterPixel(Window window) {
        Display* display = client_.display();
        XWindowAttributes attributes{};
        if (window == 0 || XGetWindowAttributes(display, window, &attributes) == 0) {
            return std::nullopt;
        }
        const std::uint32_t pixel =
            support::shownPixel(display, window, attributes.width / 4, attributes.height / 4);
        client_.sync();
        if (pixel == 0xDEAD) {
            return std::nullopt;
        }
        return pixel;
    }

private:
    TestDesktop desktop_{1280, 900};
    X11Connection client_;
    support::StartupMessages startup_;
};

bool near(std::uint32_t pixel, std::uint32_t rgb) {
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((pixel >> shift) & 0xFF);
        const int b = static_cast<int>((rgb >> shift) & 0xFF);
        if (a - b > 3 || b - a > 3) {
            return false;
        }
    }
    return true;
}

// `orvane ARGUMENTS` with the environment as it is now; its log lines on stderr.
class Orvane {
public:
    explicit Orvane(std::vector<std::string> arguments)
        : process_(withLog(std::move(arguments))) {}

    bool logged(const std::string& text, std::chrono::milliseconds timeout = 60s) {
        return eventually([&] { return process_.errors().find(text) != std::string::npos; }, timeout);
    }
    std::size_t countLogged(const std::string& text) {
        const std::string log = process_.errors();
        std::size_t count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }
    bool running() {
        if (status_) {
            return false;
        }
        // Without reaping it (ToolProcess::wait does, and kills what has not ended in time).
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(process_.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    std::optional<int> exitStatus(std::chrono::milliseconds timeout = 90s) {
        if (!status_) {
            status_ = process_.wait(timeout);
        }
        return status_;
    }
    void signal(int number) { process_.signal(number); }
    std::string log() { return process_.errors(); }
    std::string output() { return process_.output(); }

private:
    static std::vector<std::string> withLog(std::vector<std::string> arguments) {
        if (arguments.empty() || arguments[0] != "--version") {
            arguments.push_back("--log-stderr");
        }
        return arguments;
    }

    tools::ToolProcess process_;
    std::optional<int> status_;
};

class ProgramProcess : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = fakes::freshFolder("orvane-instance-runtime");
        config_ = fakes::freshFolder("orvane-instance-config");
        state_ = fakes::freshFolder("orvane-instance-state");
        // A bare Xvfb offers no other virtual display than a private server.
        writeDefaults("{\"virtualDisplayBackend\": \"headless\"}");
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        setenv("ORVANE_CONFIG_HOME", config_.c_str(), 1);
        setenv("XDG_STATE_HOME", state_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Mesa's software renderer, the same on every machine.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("DESKTOP_STARTUP_ID");
    }
    void TearDown() override {
        std::error_code ignored;
        for (const auto& folder : {runtime_, config_, state_}) {
            std::filesystem::remove_all(folder, ignored);
        }
    }

    void writeDefaults(const std::string& json) const {
        std::ofstream(config_ / "defaults.json") << json << "\n";
    }

    // The sockets that starts listen on, by file name.
    std::vector<std::string> sockets() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(runtime_ / "orvane", ignored)) {
            if (entry.is_socket()) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    std::filesystem::path runtime_;
    std::filesystem::path config_;
    std::filesystem::path state_;
};

const std::string handedOver = "Orvane is already running; showing its window";
const std::string tookArguments = "Another start of Orvane handed over its arguments: ";

TEST_F(ProgramProcess, ClosingTheWindowKeepsItRunningAndALaterStartShowsItAgain) {
    Screen screen;
    screen.useForNextStarts();
    Orvane first({});
    ASSERT_TRUE(eventually([&] { return screen.shows("Orvane"); }, 60s)) << first.log();

    screen.close(screen.windowTitled("Orvane"));
    ASSERT_TRUE(eventually([&] { return !screen.shows("Orvane"); }, 30s));
    // A quit would follow the close at once.
    EXPECT_FALSE(eventually([&] { return !first.running(); }, 3s)) << first.log();
    EXPECT_EQ(first.countLogged("Orvane quits"), 0u);

    // The later start's arguments are the launch step's: the loopback test starts in the first.
    // Its launcher waits for it to show a window; the first, which shows it, ends that wait.
    const std::string startupId = "launcher/orvane/7-0-test_TIME4242";
    setenv("DESKTOP_STARTUP_ID", startupId.c_str(), 1);
    Orvane later({"--loopback-test"});
    unsetenv("DESKTOP_STARTUP_ID");
    EXPECT_EQ(later.exitStatus(), 0) << later.log();
    EXPECT_NE(later.log().find(handedOver), std::string::npos) << later.log();
    EXPECT_EQ(later.countLogged(" started"), 0u) << later.log();
    EXPECT_TRUE(first.logged(tookArguments + ORVANE_LINK_TOOL + " --loopback-test --log-stderr"))
        << first.log();
    EXPECT_TRUE(eventually([&] { return screen.shows("Orvane"); }, 60s));
    ASSERT_TRUE(eventually([&] { return screen.shows("Orvane Loopback"); }, 60s)) << first.log();
    EXPECT_TRUE(eventually([&] {
        const auto& heard = screen.startupMessages();
        return std::find(heard.begin(), heard.end(), "remove: ID=" + startupId) != heard.end();
    }));

    // Closed again, the window leaves the sessions running: a picture drawn on the virtual
    // display after the close still reaches the loopback window.
    screen.close(screen.windowTitled("Orvane"));
    ASSERT_TRUE(eventually([&] { return !screen.shows("Orvane"); }, 30s));
    const std::string where = "start programs there with DISPLAY=";
    ASSERT_TRUE(first.logged(where)) << first.log();
    const std::string log = first.log();
    const std::size_t at = log.find(where) + where.size();
    const std::string virtualDisplay = log.substr(at, log.find(' ', at) - at);
    const std::size_t authorityAt = log.find("XAUTHORITY=", at) + std::string("XAUTHORITY=").size();
    const std::string authority = log.substr(authorityAt, log.find('\n', authorityAt) - authorityAt);
    {
        // Closed before the application quits and takes that server with it.
        TestDesktop extended(virtualDisplay, authority);
        extended.createWindow(0, 0, 8192, 4096, 0x2e5a88);
        std::optional<std::uint32_t> last;
        EXPECT_TRUE(eventually(
            [&] {
                last = screen.quarterPixel(screen.windowTitled("Orvane Loopback"));
                return last && near(*last, 0x2e5a88);
            },
            60s))
            << "the loopback window shows " << (last ? std::to_string(*last) : "nothing");
    }
    EXPECT_TRUE(first.running());

    // --version is answered by the start that was given it.
    Orvane version({"--version"});
    EXPECT_EQ(version.exitStatus(), 0);
    EXPECT_EQ(version.output(), std::string("orvane ") + platform::version + "\n");
    EXPECT_FALSE(eventually([&] { return screen.shows("Orvane"); }, 2s));
    EXPECT_EQ(first.countLogged(tookArguments), 1u);

    // SIGTERM still quits cleanly, and the socket goes with it.
    first.signal(SIGTERM);
    EXPECT_EQ(first.exitStatus(), 0) << first.log();
    EXPECT_TRUE(first.logged("Orvane quits", 1s));
    EXPECT_TRUE(sockets().empty());
}

// Showing the window again (the only way back after closing it) leaves a running session alone:
// the private display and the program the user put on it stay.
TEST_F(ProgramProcess, ALaterStartKeepsTheRunningSessionAndTheProgramsOnItsDisplay) {
    writeDefaults("{\"virtualDisplayBackend\": \"headless\", \"role\": \"sender\"}");
    Screen screen;
    screen.useForNextStarts();
    // The sender makes its display for a receiver: the loopback test's own one here.
    Orvane first({"--loopback-test"});
    ASSERT_TRUE(eventually([&] { return screen.shows("Orvane"); }, 60s)) << first.log();
    const std::string where = "start programs there with DISPLAY=";
    ASSERT_TRUE(first.logged(where)) << first.log();
    const std::string log = first.log();
    const std::size_t at = log.find(where) + where.size();
    const std::string virtualDisplay = log.substr(at, log.find(' ', at) - at);
    const std::size_t authorityAt = log.find("XAUTHORITY=", at) + std::string("XAUTHORITY=").size();
    const std::string authority = log.substr(authorityAt, log.find('\n', authorityAt) - authorityAt);
    X11Connection program(virtualDisplay, authority); // a program the user started there

    screen.close(screen.windowTitled("Orvane"));
    ASSERT_TRUE(eventually([&] { return !screen.shows("Orvane"); }, 30s));
    Orvane later({});
    EXPECT_EQ(later.exitStatus(), 0) << later.log();
    ASSERT_TRUE(first.logged(tookArguments)) << first.log();
    EXPECT_TRUE(eventually([&] { return screen.shows("Orvane"); }, 60s));
    // Time for a restart to show, were there one.
    const std::string made = "Virtual display \"Orvane\" on its own X server";
    EXPECT_FALSE(eventually([&] { return first.countLogged(made) > 1; }, 3s)) << first.log();
    EXPECT_EQ(first.countLogged(made), 1u) << first.log();
    EXPECT_EQ(first.countLogged("Disconnected from"), 0u) << "the running link was dropped: " << first.log();
    EXPECT_TRUE(program.checkAlive()) << "the program on the virtual display lost its server";

    first.signal(SIGTERM);
    EXPECT_EQ(first.exitStatus(), 0) << first.log();
}

TEST_F(ProgramProcess, AStartAfterACrashTakesOverTheSocket) {
    Screen screen;
    screen.useForNextStarts();
    auto crashed = std::make_unique<Orvane>(std::vector<std::string>{});
    ASSERT_TRUE(eventually([&] { return screen.shows("Orvane"); }, 60s)) << crashed->log();
    ASSERT_EQ(sockets().size(), 1u);
    crashed->signal(SIGKILL);
    EXPECT_NE(crashed->exitStatus(), 0);
    crashed.reset();
    ASSERT_TRUE(eventually([&] { return !screen.shows("Orvane"); }, 30s));
    ASSERT_EQ(sockets().size(), 1u); // left behind

    Orvane next({});
    EXPECT_TRUE(next.logged("Removed the socket of an Orvane that is no longer running")) << next.log();
    EXPECT_TRUE(eventually([&] { return screen.shows("Orvane"); }, 60s)) << next.log();
    EXPECT_EQ(next.countLogged(handedOver), 0u);
    // It listens there now.
    Orvane later({});
    EXPECT_EQ(later.exitStatus(), 0) << later.log();
    EXPECT_NE(later.log().find(handedOver), std::string::npos) << later.log();
    EXPECT_TRUE(next.logged(tookArguments)) << next.log();

    next.signal(SIGTERM);
    EXPECT_EQ(next.exitStatus(), 0) << next.log();
}

// Two machines in one test, or two desktops of one user: one instance per display.
TEST_F(ProgramProcess, EachDisplayHasAnInstanceOfItsOwn) {
    Screen one;
    Screen two;
    one.useForNextStarts();
    Orvane first({"--quit-after", "60"});
    ASSERT_TRUE(eventually([&] { return one.shows("Orvane"); }, 60s)) << first.log();
    two.useForNextStarts();
    Orvane second({"--quit-after", "60"});
    EXPECT_TRUE(eventually([&] { return two.shows("Orvane"); }, 60s)) << second.log();
    EXPECT_TRUE(second.running());
    EXPECT_EQ(second.countLogged(handedOver), 0u) << second.log();
    EXPECT_EQ(first.countLogged(tookArguments), 0u) << first.log();
    EXPECT_EQ(sockets().size(), 2u);

    for (Orvane* process : {&first, &second}) {
        process->signal(SIGTERM);
        EXPECT_EQ(process->exitStatus(), 0) << process->log();
    }
}

// On a German desktop the options and the printed statistics read with "." as everywhere else
// (Qt adopts the desktop's locale, whose numbers have a decimal comma).
TEST_F(ProgramProcess, UnderADecimalCommaLocaleOptionsAndPrintedStatisticsUseFullStops) {
    const fakes::CommaLocale locale(state_ / "locales");
    if (!locale.ready()) {
        GTEST_SKIP()
            << "localedef or the de_DE locale sources are missing (scripts/install-deps installs them)";
    }
    fakes::ScopedEnv path("LOCPATH", locale.folder().c_str());
    fakes::ScopedEnv all("LC_ALL", fakes::commaLocaleName);
    Screen screen;
    screen.useForNextStarts();
    Orvane orvane({"--loopback-test", "--print-statistics", "--quit-after", "0.5"});
    EXPECT_EQ(orvane.exitStatus(), 0) << orvane.log();
    const std::string printed = orvane.output();
    EXPECT_TRUE(std::regex_search(printed, std::regex(R"(sender statistics: interval \d+\.\d\d s)")))
        << printed;
    EXPECT_TRUE(std::regex_search(printed, std::regex(R"(receiver statistics: interval \d+\.\d\d s)")))
        << printed;
    EXPECT_FALSE(std::regex_search(printed, std::regex(R"(\d,\d)"))) << printed;
    EXPECT_FALSE(std::regex_search(orvane.log(), std::regex(R"(\d,\d)"))) << orvane.log();
}

// The menus' shortcuts reach the running program: Settings, the Develop menu's latency clock
// (with developer mode on), and Quit, which ends it cleanly.
TEST_F(ProgramProcess, TheMenusShortcutsReachTheRunningProgram) {
    writeDefaults("{\"virtualDisplayBackend\": \"headless\", \"developerMode\": true}");
    Screen screen;
    screen.useForNextStarts();
    Orvane orvane({});
    ASSERT_TRUE(eventually([&] { return screen.shows("Orvane"); }, 60s)) << orvane.log();

    // Control+comma: Settings.
    EXPECT_TRUE(eventually(
        [&] {
            screen.type(screen.windowTitled("Orvane"), {XK_Control_L, XK_comma});
            return eventually([&] { return screen.shows("Settings"); }, 2s);
        },
        30s))
        << orvane.log();

    // Control+Shift+L shows the latency clock and hides it again.
    screen.type(screen.windowTitled("Orvane"), {XK_Control_L, XK_Shift_L, XK_l});
    EXPECT_TRUE(eventually([&] { return screen.shows("Latency Clock"); }, 30s)) << orvane.log();
    screen.type(screen.windowTitled("Orvane"), {XK_Control_L, XK_Shift_L, XK_l});
    EXPECT_TRUE(eventually([&] { return !screen.shows("Latency Clock"); }, 30s)) << orvane.log();

    // Control+Q quits, as the menu's Quit does.
    screen.type(screen.windowTitled("Orvane"), {XK_Control_L, XK_q});
    EXPECT_EQ(orvane.exitStatus(), 0) << orvane.log();
    EXPECT_TRUE(orvane.logged("Orvane quits", 1s)) << orvane.log();
    EXPECT_TRUE(sockets().empty());
}

} // namespace
} // namespace orvane::program

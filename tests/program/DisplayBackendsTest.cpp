// The table of virtual-display backends on real servers: Xvfb, Xorg with the dummy driver, and a
// private D-Bus session bus on which the test may own mutter's screen-cast name.

#include "program/DisplayBackends.h"

#include "app/MutterProbe.h"
#include "platform/CapturingLogSink.h"
#include "platform/Error.h"
#include "platform/MemoryDefaults.h"
#include "sender/x11/OutputDisplayPlatform.h"
#include "support/TestDesktop.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace orvane::program {
namespace {

using app::MutterProbe;

using platform::CapturingLogSink;
using platform::LogCategory;
using platform::LogLevel;
using support::TestDesktop;

// A dbus-daemon of the test's own, its address in DBUS_SESSION_BUS_ADDRESS while it lives.
class PrivateSessionBus {
public:
    // Returns once the daemon has printed its address, which also means that clients can connect.
    // The address comes through a pipe that the child sees as descriptor 3, apart from its normal
    // output.
    PrivateSessionBus() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = ::fork();
        // In the child. If the program cannot be run, _exit leaves without running the test
        // process's exit handlers or flushing its copied buffers.
        if (pid_ == 0) {
            ::dup2(fds[1], 3);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                     "--print-address=3", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string address;
        // Reads byte by byte up to the newline. When the daemon never starts, the child's exit
        // closes the last write end, read returns 0 and the address stays empty; this relies on
        // the parent having closed its own write end above. The 20 seconds are allowed for each
        // byte, not for the whole address.
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) {
                break;
            }
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            address.push_back(c);
        }
        ::close(fds[0]);
        if (address.empty()) {
            throw std::runtime_error("dbus-daemon gave no address");
        }
        // An optional, so that the destructor can tell a variable that was unset from one that was
        // empty.
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            previous_ = old;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    // The name's owner disconnects first, while the daemon still runs. The daemon is then ended
    // and waited for, so no child process is left behind.
    ~PrivateSessionBus() {
        if (owner_) {
            sd_bus_flush_close_unref(owner_);
        }
        // Back to what the test runs with: without an address, libdbus would try to launch a bus.
        if (previous_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Owns `name` on the bus until the object is gone.
    void own(const std::string& name) {
        // sd-bus takes the address from DBUS_SESSION_BUS_ADDRESS, which the constructor has
        // pointed at this daemon. There is room for one connection, so call this once per object.
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_GE(sd_bus_open_user(&owner_), 0);
        ASSERT_GE(sd_bus_request_name(owner_, name.c_str(), 0), 0);
    }

private:
    pid_t pid_ = -1;
    sd_bus* owner_ = nullptr;
    std::optional<std::string> previous_;
};

// Sets or unsets an environment variable for the scope.
class ScopedEnvironment {
public:
    // No value means unset, which is different from an empty string. The old state is read before
    // the new one is set, so nested scopes for one variable unwind correctly.
    ScopedEnvironment(const char* name, std::optional<std::string> value)
        : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedEnvironment() { set(old_); }

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Only the pointer is kept: the name must outlive the object, as the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(MutterProbe, AWaylandSessionIsToldByItsEnvironment) {
    struct Case {
        std::optional<std::string> waylandDisplay;
        std::optional<std::string> sessionType;
        bool wayland;
    };
    // Either variable is enough, and a Wayland display wins over a session type of x11. An empty
    // display counts as none, and the type is compared with its case, so "Wayland" does not match.
    const Case cases[] = {
        {"wayland-0", std::nullopt, true},
        {std::nullopt, "wayland", true},
        {"wayland-0", "x11", true},
        {std::nullopt, "x11", false},
        {"", "tty", false},
        {std::nullopt, std::nullopt, false},
        {std::nullopt, "Wayland", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waylandDisplay.value_or("-") + " " + c.sessionType.value_or("-"));
        ScopedEnvironment display("WAYLAND_DISPLAY", c.waylandDisplay);
        ScopedEnvironment type("XDG_SESSION_TYPE", c.sessionType);
        // notWayland() returns the reason, or nothing on Wayland, hence the negation.
        EXPECT_EQ(!MutterProbe::notWayland(), c.wayland);
        if (!c.wayland) {
            EXPECT_EQ(MutterProbe::unavailable(), MutterProbe::notWayland()) << "the bus is not asked";
        }
    }
}

// Takes the probe through its stages: no bus, a bus without the name, a bus with it. Each stage
// changes one thing, so each answer has one cause.
TEST(MutterProbe, TheScreenCastNeedsAnOwnerOnTheSessionBus) {
    // Gets past the session check, which would otherwise answer before the bus is tried.
    ScopedEnvironment display("WAYLAND_DISPLAY", "wayland-0");
    {
        // This scope ends before the private bus is made, so the address that the bus saves and
        // later restores is the real one, not this path.
        ScopedEnvironment nowhere("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-bus");
        const auto why = MutterProbe::unavailable();
        ASSERT_TRUE(why);
        // rfind from position 0 tests for a prefix. What follows the bracket is left open.
        EXPECT_EQ(why->rfind("no session bus (", 0), 0u) << *why;
    }
    PrivateSessionBus bus;
    const auto none = MutterProbe::unavailable();
    ASSERT_TRUE(none);
    EXPECT_EQ(*none,
              "no org.gnome.Mutter.ScreenCast on the session bus (the compositor is not mutter, or a mutter "
              "without it)");
    bus.own(MutterProbe::screenCastName);
    EXPECT_EQ(MutterProbe::unavailable(), std::nullopt);
}

TEST(DisplayBackends, TheChoiceRunsDownTheTableOnRealServers) {
    std::unique_ptr<TestDesktop> withOutputs;
    // Without the dummy driver the two rows that need free CRTCs are left out, but under CI that
    // is a failure, so they cannot go missing unnoticed there.
    if (const auto why = TestDesktop::xorgDummyUnavailable()) {
        if (support::runsUnderCI()) {
            FAIL() << *why;
        }
    } else {
        withOutputs = std::make_unique<TestDesktop>(1280, 720, TestDesktop::Server::xorgDummy);
    }
    TestDesktop plain; // Xvfb: no CRTC to spare
    PrivateSessionBus bus;
    // Owned for all rows. Where mutter is turned down for the session type, a missing bus name
    // therefore cannot be the cause.
    bus.own(MutterProbe::screenCastName);
    const std::string userDefault = "the user default \"virtualDisplayBackend\"";
    struct Case {
        const char* name;
        TestDesktop* desktop; // none: no $DISPLAY
        bool wayland;
        std::optional<std::string> named;
        std::string chosen;
        std::string reason;
    };
    // The expected reason lists the backends passed over, in table order, up to the one chosen. On
    // the plain server mutter and output are refused, so randr is taken; without a server randr is
    // refused as well, which leaves headless. A named backend gives only where its name came from.
    std::vector<Case> cases = {
        {"a plain X server", &plain, false, std::nullopt, "randr",
         "the first that can be had here; mutter unavailable: not a Wayland session (no WAYLAND_DISPLAY, "
         "XDG_SESSION_TYPE is not wayland); output unavailable: no output of the X server " +
             plain.displayName() + " has a free CRTC"},
        {"no X server", nullptr, false, std::nullopt, "headless",
         "the first that can be had here; mutter unavailable: not a Wayland session (no WAYLAND_DISPLAY, "
         "XDG_SESSION_TYPE is not wayland); output unavailable: no X server ($DISPLAY is not set); randr "
         "unavailable: no X server ($DISPLAY is not set)"},
        {"named by the user default", &plain, false, "headless", "headless", "named by " + userDefault},
    };
    if (withOutputs) {
        cases.push_back({"an X server with free CRTCs", withOutputs.get(), false, std::nullopt, "output",
                         "the first that can be had here; mutter unavailable: not a Wayland session (no "
                         "WAYLAND_DISPLAY, XDG_SESSION_TYPE is not wayland)"});
        // The session checks pass (a screen cast owns its name); mutter's own probe then finds no
        // display configuration to place a monitor with.
        cases.push_back({"a screen cast but no mutter behind it", withOutputs.get(), true, std::nullopt,
                         "output",
                         "the first that can be had here; mutter unavailable: no "
                         "org.gnome.Mutter.DisplayConfig on the session bus"});
    }
    // Each row gets its own log sink and its own environment, so neither a line logged for an
    // earlier row nor the session the tests run in can decide the result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = CapturingLogSink::install();
        ScopedEnvironment display("DISPLAY", c.desktop ? std::optional<std::string>(c.desktop->displayName())
                                                       : std::nullopt);
        ScopedEnvironment authority(
            "XAUTHORITY", c.desktop ? std::optional<std::string>(c.desktop->authorityFile()) : std::nullopt);
        ScopedEnvironment wayland("WAYLAND_DISPLAY",
                                  c.wayland ? std::optional<std::string>("wayland-0") : std::nullopt);
        // Unset in all rows, so WAYLAND_DISPLAY alone decides whether the session counts as
        // Wayland.
        ScopedEnvironment type("XDG_SESSION_TYPE", std::nullopt);
        const auto choice = DisplayBackends::choose(c.named, userDefault);
        EXPECT_EQ(choice.name(), c.chosen);
        EXPECT_EQ(choice.reason(), c.reason);
        EXPECT_TRUE(log->contains(LogCategory::display, LogLevel::info,
                                  "Virtual display backend: " + c.chosen + " (" + c.reason + ")"));
    }
}

TEST(DisplayBackends, MakesTheNamedBackendsPlatforms) {
    EXPECT_EQ(DisplayBackends::names(), (std::vector<std::string>{"mutter", "output", "randr", "headless"}));
    std::vector<std::string> probed;
    // Comparing whole lists catches a probe that is missing, extra or out of place, and the order
    // is what decides which backend is preferred.
    for (const auto& probe : DisplayBackends::probes()) {
        probed.push_back(probe.name);
    }
    EXPECT_EQ(probed, DisplayBackends::names()) << "the table is tried in that order";

    // The test starts no server on this display: making the platform and its capture has to work
    // before anything is connected.
    const auto output = DisplayBackends::make("output", ":65000");
    EXPECT_EQ(output.name, "output");
    // The cast gives null for any other class, so this checks which platform was made and not just
    // that there is one.
    EXPECT_NE(dynamic_cast<sender::x11::OutputDisplayPlatform*>(output.display.get()), nullptr);
    EXPECT_NE(output.capture(sender::DisplayConnection{":65000", {}}), nullptr);
    for (const char* name : {"randr", "headless"}) {
        EXPECT_NE(DisplayBackends::make(name).display, nullptr) << name;
    }
    {
        // Making the mutter backend has to reach the bus, unlike the ones above. The dead address
        // makes that fail in the same way on a desktop and on a build machine.
        ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/orvane-bus"));
        try {
            DisplayBackends::make("mutter");
            FAIL() << "mutter was made without a session bus";
        } catch (const platform::Error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Cannot reach the D-Bus session bus", 0), 0u)
                << error.what();
        }
    }
    EXPECT_THROW(DisplayBackends::make("wobbly"), platform::Error);

    // One store goes through three states: nothing set, text, and a number in place of the text.
    // The number reads as unset and not as an error.
    platform::MemoryDefaults defaults;
    EXPECT_EQ(DisplayBackends::userDefault(defaults), std::nullopt);
    defaults.setValue(DisplayBackends::userDefaultKey, platform::Defaults::Value{std::string("randr")});
    EXPECT_EQ(DisplayBackends::userDefault(defaults), "randr");
    defaults.setValue(DisplayBackends::userDefaultKey, platform::Defaults::Value{std::int64_t{2}});
    EXPECT_EQ(DisplayBackends::userDefault(defaults), std::nullopt) << "only text names a backend";
}

} // namespace
} // namespace orvane::program

// Live tests inside a whole GNOME Shell (HeadlessMutter with gnomeShell): what the shell adds to
// mutter, its screen-sharing indicator above all. Skipped with the reason where it is missing,
// failed instead under CI=true.

#include "link/PanelGeometry.h"
#include "sender/DisplayShape.h"
#include "sender/VirtualDisplay.h"
#include "sender/mutter/DisplayConfig.h"
#include "sender/mutter/HeadlessMutter.h"
#include "sender/mutter/MutterDisplayPlatform.h"
#include "sender/mutter/RemotePointer.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <systemd/sd-bus.h>
#include <vector>

namespace orvane::sender::mutter {
namespace {

using testing::eventually;
using testing::HeadlessMutter;

// The test extension's hooks, over a connection of the test's own.
class ShellHooks {
public:
    ShellHooks() {
        if (sd_bus_open_user(&bus_) < 0) {
            throw std::runtime_error("no session bus");
        }
    }
    ~ShellHooks() { sd_bus_flush_close_unref(bus_); }
    ShellHooks(const ShellHooks&) = delete;
    ShellHooks& operator=(const ShellHooks&) = delete;

    // Presses the screen-sharing indicator's stop; how many sharings it stopped.
    std::uint32_t stopSharing() {
        std::uint32_t stopped = 0;
        call("StopSharing", "u", &stopped);
        return stopped;
    }
    bool sharingShown() {
        int shown = 0;
        call("SharingShown", "b", &shown);
        return shown != 0;
    }
    std::size_t monitors() { return DisplayConfig::currentState(bus_).monitors.size(); }
    std::vector<int> windowLefts() {
        sd_bus_message* reply = nullptr;
        std::vector<int> lefts;
        if (sd_bus_call_method(bus_, "org.orvane.TestHooks", "/org/orvane/TestHooks", "org.orvane.TestHooks",
                               "WindowLefts", nullptr, &reply, "") < 0) {
            throw std::runtime_error("WindowLefts failed");
        }
        const void* data = nullptr;
        std::size_t size = 0;
        if (sd_bus_message_read_array(reply, 'i', &data, &size) >= 0) {
            const auto* values = static_cast<const std::int32_t*>(data);
            lefts.assign(values, values + size / sizeof(std::int32_t));
        }
        sd_bus_message_unref(reply);
        return lefts;
    }
    std::string connectorOtherThan(const std::string& builtIn) {
        for (const auto& m : DisplayConfig::currentState(bus_).monitors) {
            if (m.connector != builtIn) {
                return m.connector;
            }
        }
        return {};
    }
    std::string firstConnector() { return DisplayConfig::currentState(bus_).monitors.at(0).connector; }

private:
    template <typename T> void call(const char* method, const char* type, T* out) {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(bus_, "org.orvane.TestHooks", "/org/orvane/TestHooks",
                                         "org.orvane.TestHooks", method, &error, &reply, "");
        const std::string why = error.message ? error.message : "";
        sd_bus_error_free(&error);
        if (r < 0 || sd_bus_message_read_basic(reply, type[0], out) < 0) {
            sd_bus_message_unref(reply);
            throw std::runtime_error(std::string(method) + " failed: " + why);
        }
        sd_bus_message_unref(reply);
    }
    sd_bus* bus_ = nullptr;
};

// The indicator shows while the virtual monitor exists, and its stop ends the monitor as the
// desktop's stop, which the display's owner is told apart from a failure.
TEST(GnomeShellLive, TheIndicatorsStopIsTheDesktopsStop) {
    ORVANE_REQUIRE_HEADLESS_GNOME_SHELL();
    HeadlessMutter session({.builtInMonitor = "1280x800", .gnomeShell = true});
    ShellHooks shell;
    EXPECT_FALSE(shell.sharingShown());
    auto displays = std::make_shared<MutterDisplayPlatform>();
    const link::PanelGeometry panel{1024, 768, 1, 0, 271, 203, 60};
    std::atomic<int> terminations{0};
    std::atomic<DisplayTermination> reason{DisplayTermination::failed};
    auto display =
        VirtualDisplay::create(displays, panel, DisplayShape::fullPanel, [&](DisplayTermination why) {
            reason = why;
            ++terminations;
        });
    display->applyMode();
    ASSERT_EQ(shell.monitors(), 2u);
    EXPECT_TRUE(eventually([&] { return shell.sharingShown(); }));

    EXPECT_EQ(shell.stopSharing(), 1u);
    EXPECT_TRUE(eventually([&] { return terminations == 1; })) << session.logTail("mutter");
    EXPECT_EQ(reason.load(), DisplayTermination::stoppedByDesktop);
    EXPECT_TRUE(eventually([&] { return shell.monitors() == 1; }));
    EXPECT_TRUE(eventually([&] { return !shell.sharingShown(); }));
    display.reset();
    EXPECT_EQ(terminations.load(), 1);

    // Releasing a display is no stop at all, and takes the indicator away too.
    terminations = 0;
    display = VirtualDisplay::create(displays, panel, DisplayShape::fullPanel,
                                     [&](DisplayTermination) { ++terminations; });
    display->applyMode();
    EXPECT_TRUE(eventually([&] { return shell.sharingShown(); }));
    display.reset();
    EXPECT_TRUE(eventually([&] { return !shell.sharingShown() && shell.monitors() == 1; }));
    EXPECT_EQ(terminations.load(), 0);
}

// A window on the virtual monitor when the monitor goes (the sender removes it 10 s after the
// cable): GNOME moves it onto the built-in screen, where the user can reach it.
TEST(GnomeShellLive, AWindowOnTheMonitorComesBackWhenTheMonitorGoes) {
    ORVANE_REQUIRE_HEADLESS_GNOME_SHELL();
    HeadlessMutter session({.builtInMonitor = "1280x800", .gnomeShell = true});
    ShellHooks shell;
    const std::string builtIn = shell.firstConnector();
    auto displays = std::make_shared<MutterDisplayPlatform>();
    auto display = VirtualDisplay::create(displays, link::PanelGeometry{1024, 768, 1, 0, 271, 203, 60},
                                          DisplayShape::fullPanel, [](DisplayTermination) {});
    display->applyMode();
    const std::string ours = shell.connectorOtherThan(builtIn);
    ASSERT_FALSE(ours.empty());
    {
        // A new window opens where the pointer is: on the virtual monitor, right of the panel.
        testing::RemotePointer pointer(ours, 500, 300);
        const pid_t client = session.spawn({"weston-simple-shm"}, "weston-simple-shm");
        const auto onOurs = [&] {
            const auto lefts = shell.windowLefts();
            return !lefts.empty() && std::all_of(lefts.begin(), lefts.end(), [](int x) { return x >= 1280; });
        };
        ASSERT_TRUE(eventually(onOurs)) << "the window did not open on the virtual monitor";
        display.reset();
        const auto back = [&] {
            const auto lefts = shell.windowLefts();
            return !lefts.empty() && std::all_of(lefts.begin(), lefts.end(), [](int x) { return x < 1280; });
        };
        EXPECT_TRUE(eventually(back)) << "a window stayed where the monitor was";
        session.end(client);
    }
}

} // namespace
} // namespace orvane::sender::mutter

/*
 * Adds and deletes a monitor on the X11 desktop from XcbEnvironment and checks that QtScreens
 * calls its change handler once for each. After the first sign of a change the test keeps the loop
 * turning, so that a surplus call would be counted. It then repeats the round with the handler
 * removed.
 */
#include "platform/qt/QtScreens.h"
#include "platform/qt/QtTestSupport.h"
#include "platform/qt/XcbEnvironment.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace orvane::platform::qt {
namespace {

using orvane::testing::runFor;
using orvane::testing::runUntil;
using orvane::testing::XcbEnvironment;

// Returns a copy, so the result stays usable after the screen list has changed.
std::optional<ScreenInfo> named(const QtScreens& screens, const std::string& name) {
    for (const ScreenInfo& info : screens.screens()) {
        if (info.name == name) {
            return info;
        }
    }
    return std::nullopt;
}

TEST(QtScreensOnX11, AMonitorComingAndGoingIsOneChangeEach) {
    QtScreens screens;
    int changes = 0;
    screens.setOnChange([&] { changes += 1; });
    // Sizes are compared with this count, so the desktop may start with however many screens it
    // likes.
    const std::size_t before = screens.screens().size();

    XcbEnvironment::current().desktop().addMonitor("eDP-1", 1280, 0, 1024, 768);
    ASSERT_TRUE(runUntil([&] { return changes > 0; }));
    runFor(std::chrono::milliseconds(200)); // whatever else Qt reports about it
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(screens.screens().size(), before + 1);
    const auto panel = named(screens, "eDP-1");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->frameX, 1280);
    EXPECT_EQ(panel->frameY, 0);
    EXPECT_EQ(panel->frameWidth, 1024);
    EXPECT_EQ(panel->frameHeight, 768);
    EXPECT_TRUE(panel->isBuiltIn);

    XcbEnvironment::current().desktop().deleteMonitor("eDP-1");
    ASSERT_TRUE(runUntil([&] { return changes > 1; }));
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(named(screens, "eDP-1"));

    // Without a handler nothing is called.
    screens.setOnChange({});
    XcbEnvironment::current().desktop().addMonitor("eDP-1", 1280, 0, 1024, 768);
    // No handler counts changes now, so the screen list itself has to show that the monitor has
    // arrived.
    ASSERT_TRUE(runUntil([&] { return named(screens, "eDP-1").has_value(); }));
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(changes, 2);
    XcbEnvironment::current().desktop().deleteMonitor("eDP-1");
    // Waiting for the removal leaves the desktop without the extra monitor for whatever uses it
    // next.
    ASSERT_TRUE(runUntil([&] { return !named(screens, "eDP-1").has_value(); }));
}

} // namespace
} // namespace orvane::platform::qt

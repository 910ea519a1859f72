// What a receiver on GNOME advertises for its panel, measured the way the receiver does (Qt's
// Wayland platform, QtScreens, PanelGeometry::fromScreen) on a private headless mutter whose one
// monitor stands in for the laptop's panel, at the scales GNOME offers, in both of mutter's layouts.

#include "link/PanelGeometry.h"
#include "platform/qt/DesktopMonitors.h"
#include "platform/qt/QtScreens.h"
#include "sender/mutter/DisplayConfig.h"
#include "sender/mutter/HeadlessMutter.h"
#include "sender/mutter/QtEventually.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QRasterWindow>
#include <QScreen>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <systemd/sd-bus.h>

namespace orvane::sender::mutter {
namespace {

using testing::HeadlessMutter;
using testing::qt::eventually;

// Runs the one monitor at `scale`, as GNOME Settings does for this session.
void setScale(double scale) {
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_open_user(&bus), 0);
    const MonitorLayout state = DisplayConfig::currentState(bus);
    ASSERT_EQ(state.monitors.size(), 1u);
    const auto& monitor = state.monitors[0];
    DisplayConfig::applyTemporarily(
        bus, state.serial, {{0, 0, scale, 0, true, {{monitor.connector, monitor.currentMode()->id}}}});
    sd_bus_flush_close_unref(bus);
}

class DesktopScreensLive : public ::testing::Test {
protected:
    void start(bool logicalLayout, bool gnomeShell = false) {
        session_ = std::make_unique<HeadlessMutter>(HeadlessMutter::Options{
            .builtInMonitor = "2880x1800", .logicalLayout = logicalLayout, .gnomeShell = gnomeShell});
        qputenv("QT_QPA_PLATFORM", "wayland");
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        session_.reset();
    }

    // Sets the scale, waits until Qt has heard of it, and measures the panel as the receiver does.
    void expectPanel(double scale, const link::PanelGeometry& expected) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        setScale(scale);
        const double ratio = std::ceil(scale); // Wayland's whole-number output scale
        ASSERT_TRUE(eventually([&] {
            return !QGuiApplication::screens().isEmpty() &&
                   QGuiApplication::primaryScreen()->devicePixelRatio() == ratio;
        })) << "Qt's screen stayed at "
            << QGuiApplication::primaryScreen()->devicePixelRatio();
        // mutter tells Qt and the bus separately: wait until both describe the new scale.
        // The session's own bus: Qt's default connection would outlive a session of an earlier test.
        platform::qt::QtScreens screens(QDBusConnection::connectToBus(
            QString::fromStdString(session_->busAddress()),
            QString::fromStdString(session_->runtimeDirectory()) + QString::number(++connections_)));
        std::optional<platform::ScreenInfo> screen;
        ASSERT_TRUE(eventually([&] {
            screen = link::builtInScreen(screens);
            return screen && screen->name == "Meta-0" && screen->desktopScale == scale;
        })) << (screen ? screen->name + " at " + std::to_string(screen->desktopScale) : "no screen");
        EXPECT_EQ(screen->pixelWidth, 2880);
        EXPECT_EQ(screen->pixelHeight, 1800);
        link::PanelGeometry panel = link::PanelGeometry::fromScreen(*screen);
        panel.refreshRate = expected.refreshRate;
        panel.widthMillimeters = expected.widthMillimeters;
        panel.heightMillimeters = expected.heightMillimeters;
        EXPECT_EQ(panel, expected) << "Qt reported " << screen->frameWidth << "×" << screen->frameHeight
                                   << " @" << screen->backingScale;

        // A full-screen window's buffer covers the panel pixel for pixel at whole scales. At 150 %
        // Qt 6.4 (no fractional-scale protocol) draws at 2 and mutter scales the buffer down.
        QRasterWindow window;
        window.showFullScreen();
        const long bufferWidth = std::lround(2880 * ratio / scale);
        const long bufferHeight = std::lround(1800 * ratio / scale);
        EXPECT_TRUE(eventually([&] {
            return window.isExposed() &&
                   std::lround(window.width() * window.devicePixelRatio()) == bufferWidth &&
                   std::lround(window.height() * window.devicePixelRatio()) == bufferHeight;
        })) << "the full-screen window is "
            << window.width() << "×" << window.height() << " @" << window.devicePixelRatio();
    }

    std::unique_ptr<HeadlessMutter> session_;
    int connections_ = 0;
    std::unique_ptr<QGuiApplication> app_;
    int argc_ = 1;
    char name_[8] = "screens";
    char* argv_[2] = {name_, nullptr};
};

link::PanelGeometry panel(std::int64_t width, std::int64_t height, std::int64_t scale) {
    return {width, height, scale, 0, 288, 180, 60};
}

// GNOME's default: whole scales, monitors laid out in physical pixels (where Qt reports the panel
// at scale 2 as 2880 × 1800 of its points).
TEST_F(DesktopScreensLive, PhysicalLayoutAtScalesOneAndTwo) {
    ORVANE_REQUIRE_HEADLESS_MUTTER();
    start(false);
    expectPanel(1, panel(2880, 1800, 1));
    expectPanel(2, panel(1440, 900, 2));
}

// Fractional scaling turned on: the logical layout, where 150 % reaches Qt as 1920 × 1200 at 2.
TEST_F(DesktopScreensLive, LogicalLayoutAtOneAndAHalfAndTwo) {
    ORVANE_REQUIRE_HEADLESS_MUTTER();
    start(true);
    expectPanel(1.5, panel(1440, 900, 2));
    expectPanel(2, panel(1440, 900, 2));
    expectPanel(1, panel(2880, 1800, 1));
}

// The same inside a whole GNOME Shell, whose panel and screens Qt's window shares the layout with.
TEST_F(DesktopScreensLive, InGnomeShellAtScalesOneAndTwo) {
    ORVANE_REQUIRE_HEADLESS_GNOME_SHELL();
    start(false, true);
    expectPanel(1, panel(2880, 1800, 1));
    expectPanel(2, panel(1440, 900, 2));
}

TEST_F(DesktopScreensLive, InGnomeShellWithFractionalScaling) {
    ORVANE_REQUIRE_HEADLESS_GNOME_SHELL();
    start(true, true);
    expectPanel(1.5, panel(1440, 900, 2));
    expectPanel(2, panel(1440, 900, 2));
}

} // namespace
} // namespace orvane::sender::mutter

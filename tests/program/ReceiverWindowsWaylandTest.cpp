// A receiver session in the application's windows natively on Wayland: a private headless weston,
// Qt's Wayland platform, Mesa's EGL, a real sender over loopback TCP.

#include "platform/MemoryDefaults.h"
#include "platform/qt/QtTestSupport.h"
#include "platform/qt/WaylandEnvironment.h"
#include "program/LiveSession.h"
#include "session/ReceiverSession.h"

#include <QGuiApplication>
#include <QImage>
#include <QWindow>
#include <gtest/gtest.h>

namespace orvane::program {
namespace {

using namespace std::chrono_literals;
using orvane::testing::runUntil;
using orvane::testing::WaylandEnvironment;
using Session = session::ReceiverSession;
using Case = Session::Status::Case;

TEST(ReceiverWindowsWaylandTest, TheLoopbackTestShowsTheSenderInAQuarterSizeWindow) {
    ORVANE_REQUIRE_WAYLAND();
    platform::MemoryDefaults defaults;
    std::uint16_t port = 0;
    Session session(defaults, livetest::livePlatforms(&port));
    session.startLoopback();
    ASSERT_EQ(session.status().kind(), Case::listening);
    livetest::LiveSender sender;
    ASSERT_TRUE(sender.connect(port, 1280, 720));
    sender.send(livetest::paint(1280, 720, livetest::blockColour));
    ASSERT_TRUE(runUntil([&] { return session.status().kind() == Case::showing; }, 30s))
        << session.status().name() << " " << session.status().text();

    // The compositor's picture: somewhere on its output, a window of 320 × 180 showing every block
    // of the picture in its middle (where the compositor puts it is its own choice).
    const auto showsBlocks = [](const QImage& screen) {
        if (screen.isNull()) {
            return false;
        }
        const QRgb corner = livetest::blockColour(0, 0) | 0xFF000000U;
        for (int top = 0; top + 180 <= screen.height(); ++top) {
            for (int left = 0; left + 320 <= screen.width(); ++left) {
                if (screen.pixel(left + 10, top + 10) != corner) {
                    continue;
                }
                bool all = true;
                for (int by = 0; all && by < 9; ++by) {
                    for (int bx = 0; all && bx < 16; ++bx) {
                        const QRgb wanted = livetest::blockColour(bx * 80, by * 80) | 0xFF000000U;
                        all = screen.pixel(left + bx * 20 + 10, top + by * 20 + 10) == wanted;
                    }
                }
                if (all) {
                    return true;
                }
            }
        }
        return false;
    };
    QImage shown;
    EXPECT_TRUE(runUntil(
        [&] {
            shown = WaylandEnvironment::current().screenshot("wayland-receiver-session-loopback");
            return showsBlocks(shown);
        },
        30s));
    session.stop();
    EXPECT_EQ(session.status().kind(), Case::stopped);
}

} // namespace
} // namespace orvane::program

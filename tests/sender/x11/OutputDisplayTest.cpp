// The virtual display as an output with a CRTC of its own, on Xorg with the dummy driver (16
// outputs, DUMMY0 on at the start), and its fallback to a RandR monitor where no CRTC is free.

#include "DisplayTesting.h"
#include "fakes/Eventually.h"
#include "fakes/LiveThreads.h"
#include "platform/CapturingLogSink.h"
#include "platform/SerialQueue.h"
#include "sender/VirtualDisplay.h"
#include "sender/x11/OutputDisplayPlatform.h"
#include "support/TestDesktop.h"

#include <gtest/gtest.h>

namespace orvane::sender::x11 {
namespace {

using namespace std::chrono_literals;
using link::PanelGeometry;
using platform::CapturingLogSink;
using platform::LogCategory;
using platform::LogLevel;
using sender::DisplayShape;
using sender::VirtualDisplay;
using support::OutputInfo;
using support::TestDesktop;
using testing::AuditedCapture;
using testing::monitorNamed;
using testing::smallPanel;
using testing::Terminations;

// The tests that need a free CRTC pass this; the last test leaves the argument out and gets Xvfb.
constexpr auto dummy = TestDesktop::Server::xorgDummy;

// The outputs a CRTC drives.
std::vector<OutputInfo> enabledOutputs(TestDesktop& desktop) {
    // Keeps the order of outputs(). The tests read entry 0 as the desktop's DUMMY0 and entry 1 as
    // the virtual display's output.
    std::vector<OutputInfo> result;
    for (auto& output : desktop.outputs()) {
        if (output.enabled) {
            result.push_back(std::move(output));
        }
    }
    return result;
}

// Finds the display's modes by their name prefix, since rfind from position 0 matches at the start
// only. An empty list after a release shows that no mode was left on the server.
std::vector<std::string> ourModes(TestDesktop& desktop) {
    std::vector<std::string> result;
    for (const auto& name : desktop.modeNames()) {
        if (name.rfind("Orvane_", 0) == 0) {
            result.push_back(name);
        }
    }
    return result;
}

// Compares the beginning of the message only, so a caller may leave out how it goes on.
bool logged(const CapturingLogSink& log, LogLevel level, const std::string& start) {
    for (const auto& e : log.entries()) {
        if (e.category == LogCategory::display && e.level == level && e.message.rfind(start, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(OutputDisplay, ScansTheModeOutOnAFreeOutputRightOfTheDesktopAndUndoesItOnRelease) {
    ORVANE_REQUIRE_XORG_DUMMY();
    struct Case {
        DisplayShape shape;
        std::int64_t refreshRate;
        int pixelHeight;
        const char* mode;
    };
    // The panel is 320×250 at scale 2, which gives 640×500 pixels. Below the notch 10 of the 250
    // rows go, and (250 - 10) * 2 = 480.
    const Case cases[] = {
        {DisplayShape::fullPanel, 120, 500, "Orvane_640x500_120"},
        {DisplayShape::belowNotch, 60, 480, "Orvane_640x480_60"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Installed before the platform is made, so that its messages are caught from the start,
        // and anew for each case.
        auto log = CapturingLogSink::install();
        TestDesktop desktop(1280, 720, dummy);
        PanelGeometry panel = smallPanel;
        panel.refreshRate = c.refreshRate;
        auto platform =
            std::make_shared<OutputDisplayPlatform>(desktop.displayName(), desktop.authorityFile());
        Terminations terminations;
        auto display = VirtualDisplay::create(platform, panel, c.shape, terminations.handler());
        display->applyMode();

        const auto on = enabledOutputs(desktop);
        // Asserted rather than expected, because on[1] is read below.
        ASSERT_EQ(on.size(), 2u);
        EXPECT_EQ(on[0].name, "DUMMY0");
        EXPECT_EQ(on[0].x, 0);
        EXPECT_EQ(on[0].width, 1280);
        const OutputInfo& ours = on[1];
        EXPECT_EQ(ours.name.rfind("DUMMY", 0), 0u) << ours.name;
        EXPECT_EQ(ours.x, 1280) << "right of DUMMY0";
        EXPECT_EQ(ours.y, 0);
        EXPECT_EQ(ours.width, 640);
        EXPECT_EQ(ours.height, c.pixelHeight);
        EXPECT_EQ(ours.modeName, c.mode);
        // A mode's rate follows from its pixel clock and totals, so it need not be a whole number
        // exactly.
        EXPECT_NEAR(ours.refreshRate, static_cast<double>(c.refreshRate), 0.05);
        int width = 0, height = 0;
        desktop.screenSize(width, height);
        // The screen grows by the display's width, 1280 + 640 = 1920, while the height stays at
        // 720 because the display is lower than the desktop.
        EXPECT_EQ(width, 1920);
        EXPECT_EQ(height, 720);

        // The output's monitor is the display's: named, sized and measured as the panel asks.
        const auto monitor = monitorNamed(desktop, "Orvane");
        ASSERT_TRUE(monitor);
        EXPECT_EQ(monitor->x, 1280);
        EXPECT_EQ(monitor->width, 640);
        EXPECT_EQ(monitor->height, c.pixelHeight);
        EXPECT_EQ(monitor->widthMillimeters, 160);
        EXPECT_FALSE(monitorNamed(desktop, ours.name)) << "no second monitor of the same output";
        // The display's id is the X atom of its monitor's name.
        EXPECT_EQ(display->displayID(), desktop.atom("Orvane"));
        // The description gives the size in points, half the pixels at scale 2: 250 for the full
        // panel and 240 below the notch.
        EXPECT_EQ(display->modeDescription(), "320 × " + std::to_string(c.pixelHeight / 2) + " HiDPI · " +
                                                  std::to_string(c.refreshRate) + " Hz");

        // The pointer goes in and stays where it was put, to the display's far corner.
        for (const auto& [x, y] : {std::pair{1280 + 320, 240}, std::pair{1280 + 639, c.pixelHeight - 1}}) {
            desktop.movePointer(x, y);
            EXPECT_EQ(desktop.pointer(), std::make_pair(x, y));
        }

        EXPECT_TRUE(logged(*log, LogLevel::info,
                           "The virtual display is output " + ours.name + " of the X server " +
                               desktop.displayName() + " at +1280+0"));
        for (const auto& e : log->entries()) {
            EXPECT_NE(e.level, LogLevel::error) << e.message;
        }

        // The checks below do not wait, so the release has to be complete when the destructor
        // returns.
        display.reset();
        const auto after = enabledOutputs(desktop);
        ASSERT_EQ(after.size(), 1u) << "the output is off again";
        EXPECT_EQ(after[0].name, "DUMMY0");
        EXPECT_TRUE(ourModes(desktop).empty()) << "the mode is gone";
        EXPECT_FALSE(monitorNamed(desktop, "Orvane"));
        desktop.screenSize(width, height);
        EXPECT_EQ(width, 1280);
        EXPECT_EQ(height, 720);
        // The loop above left the pointer at x 1919, which is outside the screen once it is 1280
        // wide again.
        const auto pointer = desktop.pointer();
        EXPECT_LT(pointer.first, 1280) << "the pointer went back onto the desktop";
        // Terminations run on the display's queue, which ended with it: none can come later.
        EXPECT_EQ(fakes::liveThreadsNamed(platform::SerialQueue::threadNameFor(
                      platform::SerialQueue::bundleLabel(".virtual-display"))),
                  0);
        EXPECT_EQ(terminations.count, 0) << "a release is not a termination";
    }
}

TEST(OutputDisplay, DamageDrawnOnTheOutputArrivesThroughTheCapture) {
    ORVANE_REQUIRE_XORG_DUMMY();
    TestDesktop desktop(1280, 720, dummy);
    auto platform = std::make_shared<OutputDisplayPlatform>(desktop.displayName(), desktop.authorityFile());
    auto display = VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, nullptr);
    display->applyMode();
    ASSERT_EQ(enabledOutputs(desktop).size(), 2u);
    // With false, the auditor gets the rectangles the capture reported, so a missed tile means
    // damage that was not reported.
    AuditedCapture capture(*display, false);
    // Waits for the first frame before drawing, so that the scenes arrive as changes to it.
    ASSERT_TRUE(capture.frames.waitForCount(1));
    // Window positions count from the root window's origin, so 1280 puts the scenes at the
    // display's left edge.
    testing::drawScenes(desktop, 1280, capture.frames);
    const auto [changed, missed] = capture.counts();
    EXPECT_GT(changed, 8);
    EXPECT_EQ(missed, 0);
    const auto last = capture.frames.frames().back();
    EXPECT_EQ(last.pixelBuffer->width(), 640);
    EXPECT_EQ(last.pixelBuffer->height(), 500);
    // In the last step, i = 7, the 48-pixel window is at (10 + 427, 10 + 280) = (437, 290) of the
    // display. The pixel read is (447, 300), 10 pixels inside it. The comparison also requires the
    // fourth byte to be 0, as pixelAt puts it on top.
    EXPECT_EQ(testing::pixelAt(last, 7 * 61 + 20, 7 * 40 + 20), 0xFF8800u) << "the moved window";
    // A change on the desktop's own output is no change of the display.
    capture.frames.clear();
    const auto elsewhere = desktop.createWindow(100, 100, 200, 200, 0x3366FF);
    desktop.fill(elsewhere, 0, 0, 50, 50, 0xFFFFFF);
    // Drawn after the other window, so once a frame shows the marker, damage from the other window
    // has had its chance to appear.
    const auto marker = desktop.createWindow(1280 + 600, 460, 20, 20, 0x00FFFF);
    ASSERT_TRUE(capture.frames.waitUntil([](const std::vector<sender::CapturedFrame>& frames) {
        // The marker covers 600 to 619 by 460 to 479 of the display, and (610, 470) is its middle.
        return !frames.empty() && testing::pixelAt(frames.back(), 610, 470) == 0x00FFFFu;
    }));
    for (const auto& frame : capture.frames.frames()) {
        for (const auto& r : frame.dirtyRects) {
            // The other window ends at x 300 of the desktop, so a rectangle that let it through
            // would end well left of 590, while the marker's reach beyond 600.
            EXPECT_GE(r.x + r.width, 590) << "a rectangle far from the marker";
        }
    }
    desktop.destroyWindow(marker);
}

TEST(OutputDisplay, SwitchingModeGivesTheOutputTheModesSizeAndRate) {
    ORVANE_REQUIRE_XORG_DUMMY();
    TestDesktop desktop(1280, 720, dummy);
    auto platform = std::make_shared<OutputDisplayPlatform>(desktop.displayName(), desktop.authorityFile());
    auto display = VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, nullptr);
    ASSERT_EQ(enabledOutputs(desktop).size(), 2u);
    // Creating the display already turns its output on, at 60 Hz; applyMode then brings the
    // panel's 120 Hz.
    EXPECT_EQ(enabledOutputs(desktop)[1].modeName, "Orvane_640x500_60") << "until a mode is chosen";
    display->applyMode();
    EXPECT_EQ(enabledOutputs(desktop)[1].modeName, "Orvane_640x500_120");
    const auto modes = platform->allModes(display->displayID());
    // Looks for the mode with one pixel per point, 320 wide, at 60 Hz. The assertion below guards
    // the iterator before it is dereferenced.
    const auto lowResolution = std::find_if(modes.begin(), modes.end(), [](const sender::DisplayMode& m) {
        return m.pixelWidth == 320 && m.refreshRate == 60.0;
    });
    ASSERT_NE(lowResolution, modes.end());
    // Goes to the platform directly, past the VirtualDisplay, and 0 means success. The description
    // checked below must follow the change all the same.
    EXPECT_EQ(platform->setMode(display->displayID(), *lowResolution), 0);
    const auto on = enabledOutputs(desktop);
    ASSERT_EQ(on.size(), 2u);
    EXPECT_EQ(on[1].modeName, "Orvane_320x250_60");
    EXPECT_EQ(on[1].width, 320);
    EXPECT_EQ(monitorNamed(desktop, "Orvane")->width, 320);
    EXPECT_EQ(ourModes(desktop), std::vector<std::string>{"Orvane_320x250_60"}) << "the old mode is gone";
    // 320 pixels for 320 points is no longer HiDPI, so the word is missing.
    EXPECT_EQ(display->modeDescription(), "320 × 250 · 60 Hz");
    display.reset();
    EXPECT_TRUE(ourModes(desktop).empty());
    EXPECT_EQ(enabledOutputs(desktop).size(), 1u);
}

TEST(OutputDisplay, AnOutputTurnedOffBySomeoneElseIsATermination) {
    ORVANE_REQUIRE_XORG_DUMMY();
    auto log = CapturingLogSink::install();
    TestDesktop desktop(1280, 720, dummy);
    auto platform = std::make_shared<OutputDisplayPlatform>(desktop.displayName(), desktop.authorityFile());
    Terminations terminations;
    auto display =
        VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, terminations.handler());
    const auto on = enabledOutputs(desktop);
    ASSERT_EQ(on.size(), 2u);
    // The test's own connection turns the output off, so the display has to learn of it from the
    // server.
    desktop.turnOff(on[1].name);
    // The report comes from another thread, hence the wait of up to 10 s. The count is checked
    // again after the release, which must not report a second termination.
    ASSERT_TRUE(fakes::eventually([&] { return terminations.count == 1; }, 10s));
    EXPECT_TRUE(logged(*log, LogLevel::error, "The display server terminated the virtual display"));
    display.reset(); // releasing what is left does not fail
    EXPECT_TRUE(ourModes(desktop).empty());
    EXPECT_FALSE(monitorNamed(desktop, "Orvane"));
    EXPECT_EQ(terminations.count, 1);
}

TEST(OutputDisplay, AModeLeftByAnEarlierRunIsTakenBack) {
    ORVANE_REQUIRE_XORG_DUMMY();
    TestDesktop desktop(1280, 720, dummy);
    // What a run that ended without releasing leaves: its mode shown on an output.
    desktop.showMode("DUMMY5", "Orvane_320x200_60", 1280, 0, 320, 200);
    // Makes sure the leftover mode really drives an output before the platform is created;
    // otherwise the test would prove nothing.
    ASSERT_EQ(enabledOutputs(desktop).size(), 2u);
    auto platform = std::make_shared<OutputDisplayPlatform>(desktop.displayName(), desktop.authorityFile());
    auto display = VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, nullptr);
    display->applyMode();
    const auto on = enabledOutputs(desktop);
    ASSERT_EQ(on.size(), 2u) << "the old output is off, the new one on";
    EXPECT_EQ(on[1].modeName, "Orvane_640x500_120");
    // The leftover was 320 wide at 1280. Had it still counted as part of the desktop, the new
    // display would be at 1600.
    EXPECT_EQ(on[1].x, 1280) << "where the old one was";
    EXPECT_EQ(ourModes(desktop), std::vector<std::string>{"Orvane_640x500_120"});
}

TEST(OutputDisplay, AReleasedOutputIsFreeAgain) {
    ORVANE_REQUIRE_XORG_DUMMY();
    TestDesktop desktop(1280, 720, dummy);
    auto platform = std::make_shared<OutputDisplayPlatform>(desktop.displayName(), desktop.authorityFile());
    std::vector<std::string> used;
    // The first round may pick whichever output it likes; the two after it must pick the same one.
    for (int i = 0; i < 3; ++i) {
        auto display = VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, nullptr);
        const auto on = enabledOutputs(desktop);
        ASSERT_EQ(on.size(), 2u);
        used.push_back(on[1].name);
        // Released before the outputs are probed, so that the next round meets the output in the
        // state the probe leaves.
        display.reset();
        desktop.probeOutputs(); // the dummy driver now calls the output connected
    }
    EXPECT_EQ(used, std::vector<std::string>(3, used[0]))
        << "each display takes the output the last one gave back";
}

TEST(OutputDisplay, WithoutAFreeCrtcTheDisplayIsAMonitorThePointerCannotEnter) {
    // Xvfb's one output has the one CRTC, which shows the desktop.
    auto log = CapturingLogSink::install();
    // No server is named, which gives Xvfb.
    TestDesktop desktop(1280, 720);
    auto platform = std::make_shared<OutputDisplayPlatform>(desktop.displayName(), desktop.authorityFile());
    // Both displays use the same platform object, so the second round shows that the message is
    // not logged again.
    for (int i = 0; i < 2; ++i) {
        auto display = VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, nullptr);
        display->applyMode();
        const auto monitor = monitorNamed(desktop, "Orvane");
        ASSERT_TRUE(monitor);
        EXPECT_EQ(monitor->x, 1280);
        EXPECT_EQ(monitor->width, 640);
        // (1600, 240) is inside the monitor, but the X server confines the pointer to the areas
        // that CRTCs show.
        desktop.movePointer(1280 + 320, 240);
        EXPECT_LT(desktop.pointer().first, 1280) << "the pointer stops at the desktop's edge";
    }
    int lines = 0;
    for (const auto& e : log->entries()) {
        // Adds 1 for a message that matches in full and 0 otherwise.
        lines +=
            e.category == LogCategory::display &&
            e.message == "The virtual display is a RandR monitor of the X server " + desktop.displayName() +
                             " (no output has a free CRTC), which no CRTC scans out: windows can go there, "
                             "the pointer cannot enter it";
        EXPECT_NE(e.level, LogLevel::error) << e.message;
    }
    EXPECT_EQ(lines, 1) << "said once";
}

} // namespace
} // namespace orvane::sender::x11

/*
 * Checks how VirtualDisplay turns a receiver's panel and a shape into a virtual display, and how
 * it then finds and sets the matching display mode. Creation hands the fake desktop a descriptor
 * and a list of modes, both of which the fake records; its refusals must come back as typed errors
 * with no display left alive. Applying a mode is a separate, later step that looks at the offered
 * modes repeatedly, because the desktop may list them only after a while. The tests fill in the
 * offered and current modes by hand, then compare looks, sleeps, switches and log lines.
 */
#include "sender/VirtualDisplay.h"

#include "fakes/FakeDisplayPlatform.h"
#include "platform/CancellationError.h"
#include "platform/CapturingLogSink.h"
#include "platform/SerialQueue.h"
#include "platform/TaskCancellation.h"
#include "sender/VirtualDisplayError.h"

#include <atomic>
#include <gtest/gtest.h>

namespace orvane::sender {
namespace {

using fakes::FakeDisplayPlatform;
using platform::LogCategory;
using platform::LogLevel;

// Takes the size in points first, then in pixels. A mode with more pixels than points is HiDPI,
// such as 1728×1080 points on 3456×2160 pixels.
DisplayMode mode(std::int64_t w, std::int64_t h, std::int64_t pw, std::int64_t ph, double hz,
                 bool usable = true) {
    return DisplayMode{w, h, pw, ph, hz, usable};
}

// Changes only the rate and scale of the default panel, so differences in the result come from
// these two values.
link::PanelGeometry panelAt(std::int64_t hz, std::int64_t scale = 2) {
    link::PanelGeometry panel = link::defaultReceiverPanel;
    panel.refreshRate = hz;
    panel.scale = scale;
    return panel;
}

// The pixels are the points times the panel's scale of 2. The notch shape loses 37 points of
// height, and its physical height shrinks in proportion: 1080 of 1117 points on a 223 mm panel
// gives about 215.6 mm. The width stays at 346 mm for both, which keeps the density the same in
// each direction.
TEST(VirtualDisplayCreate, ShapesFollowTheFallbackPanel) {
    struct Case {
        DisplayShape shape;
        VirtualDisplay::Size points;
        VirtualDisplay::Size pixels;
        double heightMillimeters;
        const char* logLine;
    };
    const Case cases[] = {
        {DisplayShape::fullPanel,
         {1728, 1117},
         {3456, 2234},
         223.0,
         "Created virtual display 5: 1728×1117 pt, 3456×2234 px, 120 Hz (fullPanel)"},
        {DisplayShape::belowNotch,
         {1728, 1080},
         {3456, 2160},
         1080.0 * 223.0 / 1117.0,
         "Created virtual display 5: 1728×1080 pt, 3456×2160 px, 120 Hz (belowNotch)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        auto log = platform::CapturingLogSink::install();
        auto platform = std::make_shared<FakeDisplayPlatform>();
        auto display = VirtualDisplay::create(platform, link::defaultReceiverPanel, c.shape, nullptr);
        EXPECT_EQ(display->displayID(), 5u);
        EXPECT_EQ(display->pointSize(), c.points);
        EXPECT_EQ(display->pixelSize(), c.pixels);
        EXPECT_EQ(display->refreshRate(), 120.0);
        EXPECT_EQ(display->panel(), link::defaultReceiverPanel);
        EXPECT_EQ(display->shape(), c.shape);
        // The checks below index the first descriptor, so the test must stop here if none was
        // recorded.
        ASSERT_EQ(platform->descriptors.size(), 1u);
        const auto& d = platform->descriptors[0];
        EXPECT_EQ(d.name, "Orvane");
        EXPECT_EQ(d.maxPixelsWide, static_cast<std::uint32_t>(c.pixels.width));
        EXPECT_EQ(d.maxPixelsHigh, static_cast<std::uint32_t>(c.pixels.height));
        EXPECT_EQ(d.widthMillimeters, 346.0);
        EXPECT_DOUBLE_EQ(d.heightMillimeters, c.heightMillimeters);
        EXPECT_EQ(d.vendorID, 0x4F52u);
        EXPECT_EQ(d.productID, 0x564Eu);
        EXPECT_EQ(d.serialNum, 1u);
        EXPECT_EQ(d.redPrimary, (Chromaticity{0.68, 0.32}));
        EXPECT_EQ(d.greenPrimary, (Chromaticity{0.265, 0.69}));
        EXPECT_EQ(d.bluePrimary, (Chromaticity{0.15, 0.06}));
        EXPECT_EQ(d.whitePoint, (Chromaticity{0.3127, 0.329}));
        ASSERT_NE(d.queue, nullptr);
        EXPECT_EQ(d.queue->label(), "org.orvane.Orvane.virtual-display");
        EXPECT_TRUE(log->contains(LogCategory::display, LogLevel::info, c.logLine));
        EXPECT_EQ(display->connection(), platform->connection);
    }
    // Pins the formula used in the table to a plain number, so a slip in the expected value itself
    // would show.
    EXPECT_NEAR(1080.0 * 223.0 / 1117.0, 215.61, 0.005);
}

// The panel's rate is capped at 120 and offered along with 60, highest first and without a
// duplicate. So 144 gives 120 and 60, 60 gives a single mode, and 30 gives 60 and 30 while the
// display's own rate stays 30.
TEST(VirtualDisplayCreate, OffersTheCappedRateAndSixty) {
    struct Case {
        std::int64_t panelRate;
        std::int64_t scale;
        bool hiDPI;
        std::vector<double> rates;
        double refreshRate;
    };
    const Case cases[] = {
        {60, 2, true, {60.0}, 60.0},           {120, 2, true, {120.0, 60.0}, 120.0},
        {144, 2, true, {120.0, 60.0}, 120.0},  {30, 2, true, {60.0, 30.0}, 30.0},
        {120, 1, false, {120.0, 60.0}, 120.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panelRate);
        auto platform = std::make_shared<FakeDisplayPlatform>();
        auto display = VirtualDisplay::create(platform, panelAt(c.panelRate, c.scale),
                                              DisplayShape::belowNotch, nullptr);
        EXPECT_EQ(display->refreshRate(), c.refreshRate);
        ASSERT_EQ(platform->settings.size(), 1u);
        EXPECT_EQ(platform->settings[0].hiDPI, c.hiDPI);
        std::vector<VirtualDisplayModeRequest> expected;
        for (double r : c.rates) {
            // Modes are requested in points even at scale 2; the hiDPI flag, not a larger size,
            // asks for the doubled pixels.
            expected.push_back({1728, 1080, r});
        }
        EXPECT_EQ(platform->settings[0].modes, expected);
    }
}

// The two refusals come at different steps. A refused creation leaves no display, but rejected
// settings concern one that already exists, so it has to be released before the error reaches the
// caller.
TEST(VirtualDisplayCreate, RefusalsBecomeTheirErrors) {
    struct Case {
        bool refuse;
        bool reject;
        VirtualDisplayError::Code code;
        const char* text;
    };
    const Case cases[] = {
        {true, false, VirtualDisplayError::Code::creationFailed,
         "The desktop refused to create the virtual display"},
        {false, true, VirtualDisplayError::Code::settingsRejected,
         "The desktop rejected the virtual display's modes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto platform = std::make_shared<FakeDisplayPlatform>();
        platform->refuseCreation = c.refuse;
        platform->rejectSettings = c.reject;
        try {
            VirtualDisplay::create(platform, link::defaultReceiverPanel, DisplayShape::fullPanel, nullptr);
            FAIL() << "create succeeded";
        } catch (const VirtualDisplayError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_STREQ(error.what(), c.text);
        }
        EXPECT_EQ(platform->liveDisplays, 0) << "the display was not released";
    }
    // Neither refusal above leads to this code, so its text is checked on an error made directly.
    EXPECT_STREQ(VirtualDisplayError(VirtualDisplayError::Code::modeUnavailable).what(),
                 "The desktop did not offer the requested display mode");
}

// The object owns the desktop's display: dropping the last reference is enough to remove it, with
// no separate call to close it.
TEST(VirtualDisplayCreate, ReleasingTheObjectReleasesTheDisplay) {
    auto platform = std::make_shared<FakeDisplayPlatform>();
    auto display =
        VirtualDisplay::create(platform, link::defaultReceiverPanel, DisplayShape::fullPanel, nullptr);
    EXPECT_EQ(platform->liveDisplays, 1);
    display.reset();
    EXPECT_EQ(platform->liveDisplays, 0);
}

TEST(VirtualDisplayCreate, TerminationIsLoggedThenReported) {
    auto log = platform::CapturingLogSink::install();
    auto platform = std::make_shared<FakeDisplayPlatform>();
    int terminations = 0;
    // The log is checked inside the handler, because afterwards the order could no longer be told:
    // the entry must already exist when the owner hears of the termination.
    auto display = VirtualDisplay::create(
        platform, link::defaultReceiverPanel, DisplayShape::fullPanel, [&](DisplayTermination) {
            EXPECT_TRUE(log->contains(LogCategory::display, LogLevel::error,
                                      "The display server terminated the virtual display"));
            ++terminations;
        });
    platform->terminateLastDisplay();
    EXPECT_EQ(terminations, 1);
}

// Prepares a display that wants 1728×1080 points on 3456×2160 pixels at 120 Hz, and a desktop that
// currently shows the same size and rate without HiDPI. The list mixes the match with near misses:
// plain modes of the same point size, a slower HiDPI mode and an unusable one.
struct ModeSearch : ::testing::Test {
    void SetUp() override {
        display =
            VirtualDisplay::create(platform, link::defaultReceiverPanel, DisplayShape::belowNotch, nullptr);
        platform->modes = {mode(1728, 1080, 1728, 1080, 120), mode(1728, 1080, 3456, 2160, 119.98),
                           mode(1728, 1080, 3456, 2160, 60), mode(1280, 800, 2560, 1600, 60, false),
                           mode(1728, 1080, 1728, 1080, 60)};
        platform->current = mode(1728, 1080, 1728, 1080, 120);
    }
    // Set here rather than in SetUp, so that the platform exists before SetUp passes it to create.
    std::shared_ptr<FakeDisplayPlatform> platform = std::make_shared<FakeDisplayPlatform>();
    std::shared_ptr<VirtualDisplay> display;
};

// The plain 120 Hz mode stands first in the list but has too few pixels, so the HiDPI mode at
// 119.98 Hz must win. The log line rounds that rate to 120 and omits both the plain modes and the
// unusable 1280×800.
TEST_F(ModeSearch, SwitchesToTheHiDPIModeAndListsTheOffered) {
    auto log = platform::CapturingLogSink::install();
    display->applyMode();
    ASSERT_EQ(platform->modesSet.size(), 1u);
    EXPECT_EQ(platform->modesSet[0].pixelWidth, 3456);
    EXPECT_EQ(platform->modesSet[0].refreshRate, 119.98);
    EXPECT_TRUE(log->contains(LogCategory::display, LogLevel::info,
                              "HiDPI modes offered for display 5: 1728×1080@120, 1728×1080@60"));
    // The match is there at the first look, so no pause is needed.
    EXPECT_TRUE(platform->sleeps.empty());
    for (auto id : platform->idsAsked) {
        EXPECT_EQ(id, 5u);
    }
}

// A current rate of 120.2 differs from 120 by less than half a hertz, so it counts as the wanted
// mode and no switch is made.
TEST_F(ModeSearch, AModeAlreadyCurrentIsLeftAlone) {
    auto log = platform::CapturingLogSink::install();
    platform->current = mode(1728, 1080, 3456, 2160, 120.2);
    display->applyMode();
    EXPECT_TRUE(platform->modesSet.empty());
    for (const auto& e : log->entries()) {
        EXPECT_NE(e.level, LogLevel::error) << e.message;
    }
}

// Four looks fail and each is followed by a pause of 50 ms; the fifth finds the mode and goes
// straight on to set it.
TEST_F(ModeSearch, AModeFirstListedOnTheFifthLookIsFound) {
    platform->listedFromLook = 5;
    display->applyMode();
    EXPECT_EQ(platform->looks, 5);
    EXPECT_EQ(platform->sleeps, std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(50)));
    EXPECT_EQ(platform->modesSet.size(), 1u);
}

// The modes would appear one look after the limit. Every failed look is followed by a sleep, the
// last included, so 40 pauses of 50 ms make about 2 seconds. Giving up only throws: the display is
// still alive, and its owner decides what to do with it.
TEST_F(ModeSearch, GivesUpAfterFortyLooks) {
    platform->listedFromLook = 41;
    try {
        display->applyMode();
        FAIL() << "applyMode succeeded";
    } catch (const VirtualDisplayError& error) {
        EXPECT_EQ(error.code(), VirtualDisplayError::Code::modeUnavailable);
    }
    EXPECT_EQ(platform->looks, 40);
    EXPECT_EQ(platform->sleeps.size(), 40u);
    EXPECT_EQ(platform->liveDisplays, 1) << "the display stays";
}

// Each entry misses the target somewhere: a rate 0.6 Hz too low, the full panel's height, one
// pixel row too many, one point of width too few. Sizes must match exactly, and only the rate has
// some tolerance.
TEST_F(ModeSearch, ModesOfAnotherSizeOrRateDoNotCount) {
    platform->modes = {mode(1728, 1080, 3456, 2160, 119.4), mode(1728, 1117, 3456, 2234, 120),
                       mode(1728, 1080, 3456, 2161, 120), mode(1727, 1080, 3456, 2160, 120)};
    // The modes are visible from the first look, so the failure can only come from the comparison
    // and not from a late listing.
    platform->listedFromLook = 1;
    EXPECT_THROW(display->applyMode(), VirtualDisplayError);
    EXPECT_TRUE(platform->modesSet.empty());
}

// Unlike a mode that is never offered, a switch that the desktop turns down does not throw. The
// caller gets a normal return, and the result code appears only in the log.
TEST_F(ModeSearch, AFailedSwitchIsLoggedNotThrown) {
    auto log = platform::CapturingLogSink::install();
    platform->setModeResult = 1001;
    display->applyMode();
    EXPECT_TRUE(log->contains(LogCategory::display, LogLevel::error, "Could not set display mode: 1001"));
}

TEST_F(ModeSearch, TheCallersCancellationEndsTheSearch) {
    platform->listedFromLook = 100;
    platform::TaskCancellation cancellation;
    platform->onSleep = [this, &cancellation] {
        // The second sleep follows the second look, so a final count of 2 shows that the search
        // ends before looking again.
        if (platform->sleeps.size() == 2) {
            cancellation.cancel();
        }
    };
    EXPECT_THROW(display->applyMode(cancellation), platform::CancellationError);
    EXPECT_EQ(platform->looks, 2);
}

// At scale 1 the wanted pixels equal the points. The HiDPI mode is listed first with the same
// point size and rate, so a search that compared only points would pick the wrong one.
TEST(VirtualDisplayMode, ScaleOneMatchesPixelsToPoints) {
    auto platform = std::make_shared<FakeDisplayPlatform>();
    auto display = VirtualDisplay::create(platform, panelAt(60, 1), DisplayShape::fullPanel, nullptr);
    EXPECT_EQ(display->pixelSize(), (VirtualDisplay::Size{1728, 1117}));
    platform->modes = {mode(1728, 1117, 3456, 2234, 60), mode(1728, 1117, 1728, 1117, 60)};
    display->applyMode();
    ASSERT_EQ(platform->modesSet.size(), 1u);
    EXPECT_EQ(platform->modesSet[0].pixelWidth, 1728);
}

// The text comes from the mode in force, not from the one requested: a dash if there is none,
// HiDPI if the pixels exceed the points, and a rate rounded to whole hertz, so 119.9 reads 120 and
// 59.5 reads 60.
TEST(VirtualDisplayMode, DescriptionOfTheCurrentMode) {
    struct Case {
        std::optional<DisplayMode> current;
        const char* text;
    };
    const Case cases[] = {
        {std::nullopt, "—"},
        {mode(1728, 1080, 3456, 2160, 119.9), "1728 × 1080 HiDPI · 120 Hz"},
        {mode(1728, 1117, 1728, 1117, 60), "1728 × 1117 · 60 Hz"},
        {mode(1280, 800, 2560, 1600, 59.5), "1280 × 800 HiDPI · 60 Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto platform = std::make_shared<FakeDisplayPlatform>();
        auto display =
            VirtualDisplay::create(platform, link::defaultReceiverPanel, DisplayShape::belowNotch, nullptr);
        platform->current = c.current;
        EXPECT_EQ(display->modeDescription(), c.text);
    }
}

// Two modes are the same if the point and pixel sizes are equal and the rates differ by less than
// 0.5 Hz. A difference of 0.49 passes and exactly 0.5 does not; both 120 and 120.5 are exact as
// doubles, so the limit is tested without rounding error.
TEST(VirtualDisplayMode, SameModeRule) {
    const DisplayMode a = mode(1728, 1080, 3456, 2160, 120);
    EXPECT_TRUE(a.sameMode(mode(1728, 1080, 3456, 2160, 120.49)));
    EXPECT_FALSE(a.sameMode(mode(1728, 1080, 3456, 2160, 120.5)));
    EXPECT_FALSE(a.sameMode(mode(1728, 1080, 1728, 1080, 120)));
    EXPECT_FALSE(a.sameMode(mode(1728, 1081, 3456, 2160, 120)));
    EXPECT_TRUE(a.sameMode(mode(1728, 1080, 3456, 2160, 120, false))); // usability is not compared
}

} // namespace
} // namespace orvane::sender

// Which outputs can take the virtual display, and the mode lines it gets: no server needed.

#include "sender/x11/OutputScanout.h"

#include <gtest/gtest.h>

namespace orvane::sender::x11 {
namespace {

using Output = OutputScanout::OutputState;
using Crtc = OutputScanout::CrtcState;
using Candidate = OutputScanout::Candidate;

// Each row gives outputs as id, name, plugged in, current CRTC (0 for none) and usable CRTCs; then
// CRTCs as id, busy and whether they show a mode of ours. Expected candidates pair an output with
// the CRTC it would use. The vectors are compared whole, so the order of preference counts as much
// as the members.
TEST(OutputScanout, CandidatesAreUnpluggedOutputsWithAnIdleCrtcBestFirst) {
    struct Case {
        const char* name;
        std::vector<Output> outputs;
        std::vector<Crtc> crtcs;
        std::vector<Candidate> expected;
    };
    // A CRTC is handed out once. In the laptop row HDMI-1 takes 11, DP-1 takes 12, and DP-2 gets
    // nothing although it lists both. In the rows with a VIRTUAL output, that one leads even
    // though it is listed last.
    const Case cases[] = {
        {"the dummy driver: every output has its own CRTC",
         {{1, "DUMMY0", true, 10, {10}}, {2, "DUMMY1", false, 0, {11}}, {3, "DUMMY2", false, 0, {12}}},
         {{10, true, false}, {11, false, false}, {12, false, false}},
         {{2, 11, "DUMMY1"}, {3, 12, "DUMMY2"}}},
        {"Xvfb: one output, its CRTC shows the desktop",
         {{1, "screen", true, 10, {10}}},
         {{10, true, false}},
         {}},
        {"a laptop: two idle CRTCs for two empty connectors, shared among them",
         {{1, "eDP-1", true, 10, {10, 11, 12}},
          {2, "HDMI-1", false, 0, {10, 11, 12}},
          {3, "DP-1", false, 0, {10, 11, 12}},
          {4, "DP-2", false, 0, {10, 11, 12}}},
         {{10, true, false}, {11, false, false}, {12, false, false}},
         {{2, 11, "HDMI-1"}, {3, 12, "DP-1"}}},
        {"the Intel driver's VIRTUAL output comes before a connector",
         {{1, "eDP1", true, 10, {10, 11}}, {2, "HDMI1", false, 0, {10, 11}}, {3, "VIRTUAL1", false, 0, {12}}},
         {{10, true, false}, {11, false, false}, {12, false, false}},
         {{3, 12, "VIRTUAL1"}, {2, 11, "HDMI1"}}},
        {"a plugged-in screen the user switched off stays alone",
         {{1, "eDP-1", true, 10, {10, 11}}, {2, "HDMI-1", true, 0, {10, 11}}},
         {{10, true, false}, {11, false, false}},
         {}},
        {"a DUMMY or VIRTUAL output called connected after an earlier use has no screen behind it",
         {{1, "DUMMY0", true, 10, {10}}, {2, "DUMMY1", true, 0, {11}}, {3, "VIRTUAL1", true, 0, {12}}},
         {{10, true, false}, {11, false, false}, {12, false, false}},
         {{3, 12, "VIRTUAL1"}, {2, 11, "DUMMY1"}}},
        {"every CRTC busy",
         {{1, "DP-1", true, 10, {10, 11}}, {2, "DP-2", true, 11, {10, 11}}, {3, "DP-3", false, 0, {10, 11}}},
         {{10, true, false}, {11, true, false}},
         {}},
        {"an output some other program drives with a mode of its own",
         {{1, "DUMMY0", true, 10, {10}}, {2, "DUMMY1", false, 11, {11}}},
         {{10, true, false}, {11, true, false}},
         {}},
        {"an output an earlier run of ours left on is ours to take again, on its CRTC",
         {{1, "DUMMY0", true, 10, {10}}, {2, "DUMMY1", false, 0, {11}}, {3, "DUMMY5", true, 15, {15}}},
         {{10, true, false}, {11, false, false}, {15, true, true}},
         {{2, 11, "DUMMY1"}, {3, 15, "DUMMY5"}}},
        {"a CRTC that no output lists is no use", {{1, "DUMMY1", false, 0, {99}}}, {{11, false, false}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OutputScanout::candidates(c.outputs, c.crtcs), c.expected);
    }
}

TEST(OutputScanout, ModesHaveReducedBlankingAndTheAskedRate) {
    struct Case {
        int width, height;
        double asked, rate;
        const char* name;
    };
    // The rows with 0 and 500 fix the fallback: a rate that cannot be used becomes 60, while 240
    // is still taken as asked. The name holds a whole number, so 59.94 reads as 60 there although
    // the timing keeps the fraction.
    const Case cases[] = {
        {1920, 1080, 60, 60, "Orvane_1920x1080_60"},    {3456, 2234, 120, 120, "Orvane_3456x2234_120"},
        {1728, 1117, 120, 120, "Orvane_1728x1117_120"}, {640, 480, 59.94, 59.94, "Orvane_640x480_60"},
        {640, 480, 0, 60, "Orvane_640x480_60"},         {640, 480, 500, 60, "Orvane_640x480_60"},
        {8192, 8192, 240, 240, "Orvane_8192x8192_240"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = OutputScanout::timings(c.width, c.height, c.asked);
        EXPECT_EQ(t.width, c.width);
        EXPECT_EQ(t.height, c.height);
        // Horizontal blanking is 160 pixels at every width, so 640 gives 800 in total and 8192
        // gives 8352.
        EXPECT_EQ(t.hTotal, c.width + 160);
        // The strict order leaves at least one pixel or line for the front porch and for the sync
        // pulse in both directions; equal values would mean an empty one.
        EXPECT_LT(t.width, t.hSyncStart);
        EXPECT_LT(t.hSyncStart, t.hSyncEnd);
        EXPECT_LT(t.hSyncEnd, t.hTotal);
        EXPECT_LT(t.height, t.vSyncStart);
        EXPECT_LT(t.vSyncStart, t.vSyncEnd);
        EXPECT_LE(t.vSyncEnd + 6, t.vTotal) << "a back porch of at least six lines";
        // At least 460 µs of vertical blanking.
        EXPECT_GE((t.vTotal - t.height) / (t.refreshRate() * t.vTotal), 460e-6);
        // The tolerance is narrow enough to tell 59.94 from 60, so a rate rounded to whole hertz
        // would fail here.
        EXPECT_NEAR(t.refreshRate(), c.rate, 0.001);
        EXPECT_EQ(OutputScanout::modeName(c.width, c.height, c.asked), c.name);
    }
    // The standard reduced-blanking mode of 1080p at 60 Hz has these totals.
    const auto hd = OutputScanout::timings(1920, 1080, 60);
    EXPECT_EQ(hd.hTotal, 2080);
    // The 31 blank lines follow from the 460 µs minimum: 31 / (60 × 1111) s is about 465 µs, while
    // 30 lines would give 30 / (60 × 1110) s, about 450 µs, which is too short.
    EXPECT_EQ(hd.vTotal, 1111);
}

} // namespace
} // namespace orvane::sender::x11

/*
 * Feeds images to a DirtyRectAuditor and checks how many 32-pixel tiles it finds changed and how
 * many of those the reported rectangles missed. The first audit only stores the picture, so a test
 * audits once, changes pixels, audits again with a list of rectangles and then reads the counts.
 * Most tests use a stopped clock to keep the counts from being reset. The reporting test moves its
 * own clock and checks the line logged once a second.
 */
#include "sender/DirtyRectAuditor.h"

#include "fakes/FakeCapturePlatform.h"
#include "platform/CapturingLogSink.h"

#include <gtest/gtest.h>

namespace orvane::sender {
namespace {

// Counting tests read the counts before any report resets them: their clock never moves, so
// however slowly a large frame is compared, no second passes.
std::chrono::steady_clock::time_point stoppedClock() {
    return {};
}

using fakes::FakeCaptureImage;
using platform::LogCategory;
using platform::LogLevel;

struct Pixel {
    int x;
    int y;
};

TEST(DirtyRectAuditor, CountsChangedAndUnreportedTiles) {
    struct Case {
        const char* name;
        int width;
        int height;
        std::vector<Pixel> changes;
        std::vector<DirtyRect> reported;
        std::int64_t changed;
        std::int64_t missed;
    };
    // A pixel belongs to the tile at its coordinates divided by 32, so (40, 70) is column 1, row
    // 2, which the rectangle at (32, 64) touches. The fractional rectangle spans x from 31.5 to
    // 32.5 and so covers columns 0 and 1, but not x = 70 in column 2. The negative size spans 30
    // to 50 and reaches the tile of (35, 35).
    const Case cases[] = {
        {"identical frame", 100, 100, {}, {}, 0, 0},
        {"reported change", 100, 100, {{40, 70}}, {{32, 64, 8, 8}}, 1, 0},
        {"unreported change", 100, 100, {{40, 70}}, {}, 1, 1},
        {"a fractional rectangle reaches the next column",
         100,
         100,
         {{5, 5}, {40, 5}},
         {{31.5, 0, 1, 1}},
         2,
         0},
        {"but not the one after", 100, 100, {{70, 5}}, {{31.5, 0, 1, 1}}, 1, 1},
        {"a rectangle outside the frame marks nothing", 100, 100, {{1, 1}}, {{500, 500, 10, 10}}, 1, 1},
        {"a negative size covers the area before", 100, 100, {{35, 35}}, {{50, 50, -20, -20}}, 1, 0},
        {"changes in one tile count once", 100, 100, {{0, 0}, {31, 31}, {15, 3}}, {}, 1, 1},
        {"narrow last column and row", 70, 50, {{69, 49}}, {{64, 32, 6, 18}}, 1, 0},
        {"a rectangle covering several tiles",
         200,
         100,
         {{0, 0}, {199, 99}, {100, 50}},
         {{0, 0, 200, 100}},
         3,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DirtyRectAuditor auditor(stoppedClock);
        FakeCaptureImage image(c.width, c.height);
        image.fill(0x10203000);
        auditor.audit(image, {});
        EXPECT_EQ(auditor.frames(), 0);
        for (const auto& p : c.changes) {
            image.setPixel(p.x, p.y, 0xFFFFFF00);
        }
        auditor.audit(image, c.reported);
        EXPECT_EQ(auditor.frames(), 1);
        EXPECT_EQ(auditor.changedTiles(), c.changed);
        EXPECT_EQ(auditor.missedTiles(), c.missed);
        // One lock and one unlock for each of the two audits.
        EXPECT_EQ(image.locks, 2);
        EXPECT_EQ(image.unlocks, 2);
    }
}

TEST(DirtyRectAuditor, ComparesWithThePreviousFrameNotTheFirst) {
    DirtyRectAuditor auditor(stoppedClock);
    FakeCaptureImage image(64, 64);
    auditor.audit(image, {});
    image.setPixel(1, 1, 0x01020300);
    auditor.audit(image, {{0, 0, 2, 2}});
    auditor.audit(image, {}); // unchanged since the frame before
    // The counts add up over audits. Compared with the first frame, the last audit would find
    // pixel (1, 1) changed again and unreported, giving 2 changed and 1 missed.
    EXPECT_EQ(auditor.frames(), 2);
    EXPECT_EQ(auditor.changedTiles(), 1);
    EXPECT_EQ(auditor.missedTiles(), 0);
}

TEST(DirtyRectAuditor, ASizeChangeStartsAgainWithoutCounting) {
    DirtyRectAuditor auditor(stoppedClock);
    FakeCaptureImage small(64, 64);
    auditor.audit(small, {});
    FakeCaptureImage large(96, 64);
    large.fill(0xFFFFFFFF);
    auditor.audit(large, {});
    EXPECT_EQ(auditor.frames(), 0);
    EXPECT_EQ(auditor.changedTiles(), 0);
    // x = 90 lies beyond the old width of 64, so finding this change shows that the larger frame
    // became the new basis for comparison.
    large.setPixel(90, 10, 0);
    auditor.audit(large, {});
    EXPECT_EQ(auditor.frames(), 1);
    EXPECT_EQ(auditor.missedTiles(), 1);
}

TEST(DirtyRectAuditor, RowPaddingIsNotPicture) {
    DirtyRectAuditor auditor(stoppedClock);
    // Each row holds 160 bytes of pixels and 64 of padding, 224 in all.
    FakeCaptureImage image(40, 8, 40 * 4 + 64);
    auditor.audit(image, {});
    for (std::size_t row = 0; row < 8; ++row) {
        image.bytes[row * image.bytesPerRow() + 40 * 4 + 3] = 0x77; // padding after the last pixel
    }
    auditor.audit(image, {});
    EXPECT_EQ(auditor.frames(), 1);
    EXPECT_EQ(auditor.changedTiles(), 0);
    // The last pixel of the last row, directly before the padding, must still count. Its tile is
    // only 8 pixels wide.
    image.setPixel(39, 7, 0xAABBCC00);
    auditor.audit(image, {});
    EXPECT_EQ(auditor.changedTiles(), 1);
}

TEST(DirtyRectAuditor, BuffersWithoutPixelsAreSkipped) {
    DirtyRectAuditor auditor(stoppedClock);
    FakeCaptureImage image(32, 32);
    image.withoutMemory = true;
    auditor.audit(image, {});
    auditor.audit(image, {});
    EXPECT_EQ(auditor.frames(), 0);
    // The lock is released even when the buffer turns out to have no memory.
    EXPECT_EQ(image.locks, 2);
    EXPECT_EQ(image.unlocks, 2);
    image.withoutMemory = false;
    auditor.audit(image, {}); // the first real frame is only kept
    EXPECT_EQ(auditor.frames(), 0);
}

TEST(DirtyRectAuditor, ReportsOnceASecondWhileFramesArrive) {
    struct Case {
        const char* name;
        bool reportChange;
        LogLevel level;
        const char* line;
    };
    const Case cases[] = {
        {"all reported", true, LogLevel::info, "Dirty-rect audit: 3 frames, 1 changed tiles, 0 not reported"},
        {"some missed", false, LogLevel::error,
         "Dirty-rect audit: 3 frames, 1 changed tiles, 1 not reported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = platform::CapturingLogSink::install();
        auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        // Captures now by reference, so every step below also moves the auditor's clock.
        DirtyRectAuditor auditor([&] { return now; });
        FakeCaptureImage image(64, 64);
        auditor.audit(image, {});
        now += std::chrono::milliseconds(400);
        image.setPixel(10, 10, 0x11111100);
        auditor.audit(image,
                      c.reportChange ? std::vector<DirtyRect>{{8, 8, 4, 4}} : std::vector<DirtyRect>{});
        now += std::chrono::milliseconds(500);
        auditor.audit(image, {});
        EXPECT_TRUE(log->messages(LogCategory::capture).empty()) << "reported before a second passed";
        // 400 + 500 + 100 makes exactly 1000 ms, so a report is due at one full second and not
        // only after it. The three frames in the line are those at 400, 900 and 1000 ms; the one
        // at 0 was only stored.
        now += std::chrono::milliseconds(100);
        auditor.audit(image, {});
        EXPECT_TRUE(log->contains(LogCategory::capture, c.level, c.line));
        EXPECT_EQ(log->messages(LogCategory::capture).size(), 1u);
        EXPECT_EQ(auditor.frames(), 0);
        EXPECT_EQ(auditor.changedTiles(), 0);
        EXPECT_EQ(auditor.missedTiles(), 0);
        // A still screen sends no frames, so nothing more is logged however long it stays.
        now += std::chrono::seconds(5);
        EXPECT_EQ(log->messages(LogCategory::capture).size(), 1u);
        // The report is made inside audit(), so the five seconds show up only now, with the next
        // frame.
        auditor.audit(image, {});
        EXPECT_EQ(log->messages(LogCategory::capture).size(), 2u);
    }
}

TEST(DirtyRectAuditor, FullSizedPanelTiles) {
    DirtyRectAuditor auditor(stoppedClock);
    FakeCaptureImage image(3456, 2234);
    auditor.audit(image, {});
    // The last of 108 columns and 70 rows (26 pixels high) covers the bottom-right pixel.
    image.setPixel(3455, 2233, 0xFFFFFF00);
    image.setPixel(3455, 2208, 0xFFFFFF00);
    image.setPixel(0, 2207, 0xFFFFFF00);
    // The rectangle starts at column 3424 / 32 = 107 and row 2208 / 32 = 69. Both pixels at x =
    // 3455 fall into that tile and count once, while (0, 2207) is in row 68 and goes unreported: 2
    // changed, 1 missed.
    auditor.audit(image, {{3424, 2208, 32, 26}});
    EXPECT_EQ(auditor.changedTiles(), 2);
    EXPECT_EQ(auditor.missedTiles(), 1);
}

} // namespace
} // namespace orvane::sender

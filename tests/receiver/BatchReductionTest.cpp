/*
 * Checks which rectangles of a batch of frames get uploaded and which are skipped because a later
 * one covers them. A table lists rectangles per frame with the expected uploads; makeBatch turns
 * each case into frames with real pixels, and picture paints a chosen list of rectangles onto a
 * surface. The parameterized test compares the chosen uploads with the table, then their painted
 * result with that of copying each fitting rectangle in turn. A separate test probes the bounds
 * check with edge and extreme values.
 */
#include "receiver/BatchReduction.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::receiver {
namespace {

constexpr std::int64_t surfaceWidth = 64;
constexpr std::int64_t surfaceHeight = 48;

using Rects = std::vector<ReceivedRect>;

struct ReductionCase {
    // Also becomes the suffix of the generated test's name, so it must be unique and made of
    // letters, digits or underscores.
    std::string name;
    std::vector<Rects> frames; // offsets are filled in unless a rectangle sets one
    // Indices into frames and then into that frame's rectangles, in copy order: {1, 0} is the
    // first rectangle of the second frame.
    std::vector<BatchReduction::Upload> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of dumping its bytes.
void PrintTo(const ReductionCase& c, std::ostream* os) {
    *os << c.name;
}

// The default offset of -1 asks makeBatch to place the pixels; an offset of zero or more is kept
// as given, which lets a case point outside the slot.
ReceivedRect rect(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                  std::int64_t offset = -1) {
    return ReceivedRect{x, y, width, height, offset};
}

// Covering means full containment by one later rectangle. In TouchingEdgesDoNotCover the first
// rectangle ends at row 20 and the later one at row 19, so one row stays visible and both are
// kept. In the left-out case the rectangles break one limit each: 60 + 10 exceeds 64, the offset
// lies beyond the slot, 40 + 9 exceeds 48, and x is negative.
std::vector<ReductionCase> reductionCases() {
    std::vector<ReductionCase> cases = {
        {"ARectangleCoveredByALaterOneIsSkipped", {{rect(10, 10, 20, 20)}, {rect(0, 0, 50, 40)}}, {{1, 0}}},
        {"APartlyCoveredRectangleIsKept", {{rect(10, 10, 40, 30)}, {rect(0, 0, 30, 30)}}, {{0, 0}, {1, 0}}},
        {"AWholeDisplayRectangleMakesEveryEarlierOneMoot",
         {{rect(5, 5, 10, 10), rect(20, 20, 5, 5)}, {rect(0, 0, 64, 48)}, {rect(1, 1, 2, 2)}},
         {{1, 0}, {2, 0}}},
        {"ALaterRectangleOfTheSameFrameCounts", {{rect(0, 0, 10, 10), rect(0, 0, 20, 20)}}, {{0, 1}}},
        {"AnEarlierRectangleNeverCoversALaterOne",
         {{rect(0, 0, 50, 40)}, {rect(10, 10, 5, 5)}},
         {{0, 0}, {1, 0}}},
        {"EqualRectanglesKeepTheLast",
         {{rect(3, 4, 5, 6)}, {rect(3, 4, 5, 6)}, {rect(3, 4, 5, 6)}},
         {{2, 0}}},
        {"CoveredOnlyByTwoTogetherIsKept",
         {{rect(0, 0, 20, 10)}, {rect(0, 0, 10, 10), rect(10, 0, 10, 10)}},
         {{0, 0}, {1, 0}, {1, 1}}},
        {"TouchingEdgesDoNotCover", {{rect(10, 10, 10, 10)}, {rect(0, 0, 20, 19)}}, {{0, 0}, {1, 0}}},
        // Never copied, and so they cover nothing.
        {"RectanglesOutsideTheSurfaceOrTheirSlotAreLeftOut",
         {{rect(10, 10, 4, 4)},
          {rect(60, 0, 10, 10), rect(0, 0, 64, 48, 1'000'000'000), rect(0, 40, 8, 9), rect(-1, 0, 70, 48)}},
         {{0, 0}}},
        {"AnEmptyBatch", {}, {}},
    };
    // Many small rectangles under one large one, as a typing burst followed by a scroll.
    ReductionCase many{"ManySmallRectanglesUnderOneLargeOne", {}, {}};
    // The remainders keep each small rectangle inside the large one added below: x + 4 is at most
    // 59 + 4 = 63, and y + 4 at most 43 + 4 = 47, which is exactly that rectangle's height.
    for (std::int64_t i = 0; i < 100; ++i) {
        many.frames.push_back({rect(i % 60, (i * 7) % 44, 4, 4)});
    }
    many.frames.push_back({rect(0, 0, 64, 47)});
    many.expected = {{100, 0}};
    cases.push_back(many);
    return cases;
}

// Frames in host-memory slots; each pixel of a rectangle holds the rectangle's number.
struct Batch {
    std::vector<std::vector<std::uint32_t>> memory;
    std::vector<ReceivedFrame> frames;
    // Points into frames, so a copied Batch would still refer to the original's elements; moving
    // the vectors keeps the addresses valid.
    std::vector<const ReceivedFrame*> pointers;
};

Batch makeBatch(const std::vector<Rects>& rectsOfFrames) {
    Batch batch;
    // Room for exactly one full surface at four bytes per pixel: 64 × 48 × 4 = 12288 bytes, or
    // 3072 elements.
    const std::size_t capacity = surfaceWidth * surfaceHeight * 4;
    batch.memory.reserve(rectsOfFrames.size());
    // Starts at 1 so that 0 in a painted surface means nothing was copied there.
    std::uint32_t number = 1;
    for (const Rects& rects : rectsOfFrames) {
        auto& memory = batch.memory.emplace_back(capacity / 4, 0);
        ReceivedFrame frame;
        frame.slot =
            std::make_shared<FrameSlot>(reinterpret_cast<std::uint8_t*>(memory.data()), capacity, nullptr);
        std::int64_t offset = 0;
        for (ReceivedRect r : rects) {
            // Rectangles without an offset are packed one after another. Offsets count bytes while
            // memory is indexed by pixel, hence the divisions by 4: after a 10×10 rectangle the
            // next one starts at byte 400, element 100.
            if (r.offset < 0) {
                r.offset = offset;
                const std::int64_t pixels = std::max<std::int64_t>(r.width * r.height, 0);
                // The bound on memory matters for rectangles too large for the slot: the 70×48 one
                // starts at element 172 and would run to 3532, past the 3072 available.
                for (std::int64_t p = 0;
                     p < pixels && offset / 4 + p < static_cast<std::int64_t>(memory.size()); ++p) {
                    memory[static_cast<std::size_t>(offset / 4 + p)] = number;
                }
                offset += pixels * 4;
            }
            // Counts rectangles with a set offset too, although no pixels are written for them, so
            // numbers follow the rectangles' order in the batch.
            ++number;
            frame.rects.push_back(r);
        }
        batch.frames.push_back(std::move(frame));
    }
    // Done in a second pass because push_back on frames may reallocate and would invalidate
    // addresses taken earlier.
    for (const ReceivedFrame& frame : batch.frames) {
        batch.pointers.push_back(&frame);
    }
    return batch;
}

// The surface after copying the given rectangles in order, as the renderer does.
std::vector<std::uint32_t> picture(const Batch& batch, const std::vector<BatchReduction::Upload>& uploads) {
    std::vector<std::uint32_t> surface(surfaceWidth * surfaceHeight, 0);
    for (const auto& upload : uploads) {
        const ReceivedFrame& frame = batch.frames[upload.frame];
        const ReceivedRect& r = frame.rects[upload.rect];
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(frame.slot->contents() + r.offset);
        for (std::int64_t row = 0; row < r.height; ++row) {
            for (std::int64_t column = 0; column < r.width; ++column) {
                surface[static_cast<std::size_t>((r.y + row) * surfaceWidth + r.x + column)] =
                    pixels[row * r.width + column];
            }
        }
    }
    return surface;
}

class BatchReductionCases : public ::testing::TestWithParam<ReductionCase> {};

TEST_P(BatchReductionCases, CoveredRectanglesAreSkippedAndThePictureIsTheSame) {
    const ReductionCase& c = GetParam();
    const Batch batch = makeBatch(c.frames);
    const auto uploads = BatchReduction::uploads(batch.pointers, surfaceWidth, surfaceHeight);
    EXPECT_EQ(uploads, c.expected);
    // Every rectangle that can be copied, in order: what the surface would show without the
    // reduction.
    std::vector<BatchReduction::Upload> every;
    for (std::size_t f = 0; f < batch.frames.size(); ++f) {
        for (std::size_t r = 0; r < batch.frames[f].rects.size(); ++r) {
            if (BatchReduction::fits(batch.frames[f].rects[r], surfaceWidth, surfaceHeight,
                                     batch.frames[f].slot->capacity())) {
                every.push_back({f, r});
            }
        }
    }
    // Since each rectangle has its own number, dropping one that is still visible, or changing the
    // order of overlapping ones, shows up as different pixels.
    EXPECT_EQ(picture(batch, uploads), picture(batch, every));
}

INSTANTIATE_TEST_SUITE_P(BatchReduction, BatchReductionCases, ::testing::ValuesIn(reductionCases()),
                         [](const auto& info) { return info.param.name; });

// The limits are checked from both sides: one pixel at offset 12284 ends exactly at the capacity
// of 12288, and one byte further it no longer fits. With the largest 64-bit value, sums such as x
// + width and products such as width × height would overflow if computed directly, yet the answer
// must still be false.
TEST(BatchReduction, RectanglesThatDoNotFitAreToldApartWithoutOverflow) {
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const std::size_t capacity = 64 * 48 * 4;
    struct Case {
        ReceivedRect rect;
        bool fits;
    };
    const Case cases[] = {
        {rect(0, 0, 64, 48, 0), true},
        {rect(63, 47, 1, 1, capacity - 4), true},
        {rect(63, 47, 1, 1, capacity - 3), false},
        {rect(0, 0, 0, 5, 0), false},
        {rect(0, 0, 65, 1, 0), false},
        {rect(big, 0, big, 1, 0), false},
        {rect(1, 1, big, big, 0), false},
        {rect(0, 0, 1, 1, big), false},
        {rect(0, 0, 1, 1, -4), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BatchReduction::fits(c.rect, 64, 48, capacity), c.fits)
            << c.rect.x << "," << c.rect.y << " " << c.rect.width << "×" << c.rect.height << " @"
            << c.rect.offset;
    }
}

} // namespace
} // namespace orvane::receiver

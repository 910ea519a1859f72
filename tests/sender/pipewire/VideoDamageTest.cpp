/*
 * Checks how an array of SPA damage regions becomes dirty rectangles. Reading stops at the first
 * region without area or at the end of the array, and the result tells whether a region came
 * before that.
 */
#include "sender/pipewire/VideoDamage.h"

#include <gtest/gtest.h>
#include <spa/buffer/meta.h>
#include <string>
#include <vector>

namespace orvane::sender::pipewire {
namespace {

spa_meta_region region(int x, int y, unsigned width, unsigned height) {
    // Zeroes the whole struct first, so that fields not set here have a known value.
    spa_meta_region r{};
    r.region.position.x = x;
    r.region.position.y = y;
    r.region.size.width = width;
    r.region.size.height = height;
    return r;
}

TEST(VideoDamage, ReadsRegionsUpToTheFirstEmptyOne) {
    struct Case {
        std::string name;
        std::vector<spa_meta_region> regions;
        bool known;
        std::vector<DirtyRect> expected;
    };
    // In the case of two regions, (5, 5, 5, 5) follows the empty entry and must be ignored.
    const std::vector<Case> cases{
        {"no regions", {}, false, {}},
        {"only an empty region", {region(0, 0, 0, 0)}, false, {}},
        {"one region", {region(10, 20, 30, 40)}, true, {{10, 20, 30, 40}}},
        {"two regions then the end",
         {region(0, 0, 8, 8), region(100, 50, 1, 2), region(0, 0, 0, 0), region(5, 5, 5, 5)},
         true,
         {{0, 0, 8, 8}, {100, 50, 1, 2}}},
        {"a region of zero height ends the list", {region(1, 1, 4, 0), region(2, 2, 3, 3)}, false, {}},
        {"every entry filled",
         {region(0, 0, 1, 1), region(1, 1, 1, 1), region(2, 2, 1, 1)},
         true,
         {{0, 0, 1, 1}, {1, 1, 1, 1}, {2, 2, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with a stale rectangle to show that read() replaces the contents.
        std::vector<DirtyRect> rects{{9, 9, 9, 9}};
        EXPECT_EQ(VideoDamage::read(c.regions.data(), c.regions.size(), rects), c.known);
        EXPECT_EQ(rects, c.expected);
    }
    std::vector<DirtyRect> rects{{9, 9, 9, 9}};
    // A null array counts as no damage information even with a count of 4.
    EXPECT_FALSE(VideoDamage::read(nullptr, 4, rects));
    EXPECT_TRUE(rects.empty());
}

} // namespace
} // namespace orvane::sender::pipewire

/*
 * Checks which part of a drawable has to be redrawn when the picture it still holds is several
 * draws old. The answer joins what the current draw changes with what the draws since that picture
 * changed, or asks for everything when the history does not reach back far enough. A table of
 * cases replays draws into a fresh history and asks once; a last test fixes how far the memory
 * reaches and when rectangles are merged.
 */
#include "receiver/DamageHistory.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::receiver {
namespace {

using Area = std::vector<link::PixelRect>;

// Draws recorded in order (nullopt: a full redraw of a 100 × 100 drawable), then the area asked
// for a drawable of an age, with what this draw changes.
struct HistoryCase {
    std::string name;
    std::vector<std::optional<Area>> recorded;
    // An age of n needs the last n - 1 recorded draws, so 1 needs none of them; 0 means the
    // contents are undefined.
    int age;
    Area current;
    // nullopt means draw everything, while an empty area means there is nothing to draw.
    std::optional<Area> expected;
};

// GoogleTest finds this by the argument's namespace and prints the name instead of the raw bytes
// of the case.
void PrintTo(const HistoryCase& c, std::ostream* os) {
    *os << c.name;
}

// The three rectangles do not overlap, so none is dropped as contained in another.
const link::PixelRect a{0, 0, 10, 10};
const link::PixelRect b{50, 50, 5, 5};
const link::PixelRect c{20, 0, 4, 4};

// The order within an area counts, because vectors are compared element by element: the current
// draw comes first, then the older ones from oldest to newest. With a and b recorded, age 3 needs
// 3 - 1 = 2 draws and gives c, a, b; age 4 would need three, so everything is drawn.
std::vector<HistoryCase> historyCases() {
    return {
        {"AgeOneNeedsOnlyThisDraw", {Area{a}}, 1, {c}, Area{c}},
        {"AgeTwoAddsTheDrawBefore", {Area{a}, Area{b}}, 2, {c}, Area{c, b}},
        {"AgeThreeAddsTwoDrawsBefore", {Area{a}, Area{b}}, 3, {c}, Area{c, a, b}},
        {"UndefinedContentsDrawEverything", {Area{a}}, 0, {c}, std::nullopt},
        {"OlderThanRememberedDrawsEverything", {Area{a}, Area{b}}, 4, {c}, std::nullopt},
        {"OlderThanAFullRedrawDrawsEverything", {Area{a}, std::nullopt, Area{b}}, 3, {c}, std::nullopt},
        {"YoungerThanAFullRedrawIsFine", {std::nullopt, Area{b}}, 2, {c}, Area{c, b}},
        {"AKeepAliveWithNothingChangedOnTheLastPictureDrawsNothing", {Area{a}}, 1, {}, Area{}},
        {"AKeepAliveBringsAnOlderDrawableUpToDate", {Area{a}, Area{}}, 3, {}, Area{a}},
        {"ContainedRectanglesCountOnce",
         {Area{link::PixelRect{0, 0, 40, 40}}},
         2,
         {a},
         Area{link::PixelRect{0, 0, 40, 40}}},
        {"EmptyRectanglesAreDropped", {Area{link::PixelRect{5, 5, 0, 9}}}, 2, {c}, Area{c}},
    };
}

class DamageHistoryCases : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(DamageHistoryCases, RedrawAreaCoversEverythingChangedSinceTheDrawablesPicture) {
    const HistoryCase& t = GetParam();
    DamageHistory history;
    for (const auto& entry : t.recorded) {
        if (entry) {
            history.record(*entry);
        } else {
            history.recordWhole(100, 100);
        }
    }
    EXPECT_EQ(history.redrawArea(t.age, t.current), t.expected);
}

// GoogleTest allows only letters, digits and underscores in these names, so the case names have no
// spaces.
INSTANTIATE_TEST_SUITE_P(DamageHistory, DamageHistoryCases, ::testing::ValuesIn(historyCases()),
                         [](const auto& info) { return info.param.name; });

TEST(DamageHistory, RemembersEightDrawsAndManyRectanglesBecomeTheirBox) {
    DamageHistory history;
    for (int i = 0; i < 9; ++i) {
        history.record({link::PixelRect{i, 0, 1, 1}});
    }
    // Age 9 needs the last eight of the nine draws, which are still there; age 10 would also need
    // the first, which is forgotten.
    EXPECT_TRUE(history.redrawArea(9, {}));
    EXPECT_FALSE(history.redrawArea(10, {}));

    Area many;
    for (int i = 0; i < 17; ++i) {
        many.push_back(link::PixelRect{i * 3, i, 2, 2});
    }
    // The last of the 17 starts at x = 16 * 3 = 48, y = 16 and is 2 wide and high, so the common
    // box ends at 50 and 18.
    EXPECT_EQ(DamageHistory::simplify(many), (Area{link::PixelRect{0, 0, 50, 18}}));
    // Sixteen is the largest number kept apart. The rectangles stand 3 apart and are 2 wide, so
    // none contains another and all remain.
    many.resize(16);
    EXPECT_EQ(DamageHistory::simplify(many).size(), 16u);
}

} // namespace
} // namespace orvane::receiver

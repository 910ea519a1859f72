/*
 * Checks how the shared settings and the role go into a key-value store and come back out. A test
 * builds a FakeDefaults, seeds it with preset to imitate an older or odd value, or writes through
 * the store functions, and then looks at what load returns and at the raw values left behind. The
 * rule under test is that a value of the wrong type or outside the allowed ones reads as the
 * setting's default, or as no role. No state passes between tests, since the stores are local to
 * them.
 */
#include "settings/SharedSettingsStore.h"

#include "app/Role.h"
#include "fakes/FakeDefaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::settings {
namespace {

using fakes::FakeDefaults;
using platform::Defaults;
using Value = Defaults::Value;

// Names the variant's alternative outright, so no conversion can pick another one. The read rules
// depend on the stored type as much as on the value: integer(1) and boolean(true) must not be
// mixed up.
Value boolean(bool b) {
    return Value(std::in_place_type<bool>, b);
}
Value integer(std::int64_t i) {
    return Value(std::in_place_type<std::int64_t>, i);
}
Value text(std::string t) {
    return Value(std::in_place_type<std::string>, std::move(t));
}

// The expected value is an integer for flags too, so one table can cover both kinds of setting:
// false is 0 and true is 1.
struct ReadCase {
    std::string_view key;
    std::optional<Value> stored;
    // The field that key maps to, as loaded; the other three keep their defaults.
    std::int64_t expected;
};

// Flags come back as 0 or 1. A key that matches none of the three flags falls through to the
// floor, so a misspelt key in the table would be compared with the floor instead of failing here.
std::int64_t field(const link::SharedSettings& settings, std::string_view key) {
    if (key == SharedSettingsStore::showsStatisticsKey) {
        return settings.showsStatistics;
    }
    if (key == SharedSettingsStore::smoothMotionKey) {
        return settings.smoothMotion;
    }
    if (key == SharedSettingsStore::fixedRefreshRateKey) {
        return settings.fixedRefreshRate;
    }
    return settings.smoothMotionFloorMillis;
}

// A stored value counts only with the right type, and for the floor only if it is one of the
// choices. So 15 reads as 20 although it lies between two choices, and integer 0 under
// smoothMotion reads as true, its default, not as false.
TEST(SharedSettingsStoreTest, LoadFollowsTheReadRuleOfEachKey) {
    const ReadCase cases[] = {
        {"smoothMotionFloorMillis", std::nullopt, 20},
        {"smoothMotionFloorMillis", integer(15), 20},
        {"smoothMotionFloorMillis", integer(-10), 20},
        {"smoothMotionFloorMillis", text("10"), 20},
        {"smoothMotionFloorMillis", boolean(true), 20},
        {"smoothMotionFloorMillis", integer(1000), 20},
        {"smoothMotionFloorMillis", integer(0), 0},
        {"smoothMotionFloorMillis", integer(10), 10},
        {"smoothMotionFloorMillis", integer(25), 25},
        {"smoothMotionFloorMillis", integer(30), 30},
        {"smoothMotion", std::nullopt, true},
        {"smoothMotion", boolean(false), false},
        {"smoothMotion", boolean(true), true},
        {"smoothMotion", integer(0), true},
        {"smoothMotion", text("no"), true},
        {"fixedRefreshRate", std::nullopt, true},
        {"fixedRefreshRate", boolean(false), false},
        {"fixedRefreshRate", integer(0), true},
        {"fixedRefreshRate", text("false"), true},
        {"showsStatistics", std::nullopt, false},
        {"showsStatistics", boolean(true), true},
        {"showsStatistics", boolean(false), false},
        {"showsStatistics", integer(1), false},
        {"showsStatistics", text("true"), false},
    };
    const link::SharedSettings defaults;
    for (const auto& c : cases) {
        // The loop variable is a reference into the array, so the subtraction gives the row's
        // index. Keys repeat, and only the index tells the rows apart: the second row is
        // "smoothMotionFloorMillis case 1".
        SCOPED_TRACE(std::string(c.key) + " case " + std::to_string(&c - cases));
        FakeDefaults store;
        store.preset(c.key, c.stored);
        auto loaded = SharedSettingsStore::load(store);
        EXPECT_EQ(field(loaded, c.key), c.expected);
        // One odd value must not disturb the settings stored under the other keys.
        for (auto other :
             {SharedSettingsStore::showsStatisticsKey, SharedSettingsStore::smoothMotionKey,
              SharedSettingsStore::fixedRefreshRateKey, SharedSettingsStore::smoothMotionFloorMillisKey}) {
            if (other != c.key) {
                EXPECT_EQ(field(loaded, other), field(defaults, other)) << other;
            }
        }
    }
}

// The defaults are spelled out here, whereas the table above compares with a default-constructed
// record. A changed default therefore shows up in this test.
TEST(SharedSettingsStoreTest, AnEmptyStoreGivesTheDefaults) {
    FakeDefaults store;
    EXPECT_EQ(SharedSettingsStore::load(store), (link::SharedSettings{false, true, true, 20}));
}

TEST(SharedSettingsStoreTest, StoreWritesTheFourKeysInOrderAndLoadReadsThemBack) {
    // Five floors times eight flag combinations make 40 round trips, each with a new store so that
    // writtenKeys holds the keys of one write.
    for (auto floor : smoothMotionFloorChoices) {
        for (int flags = 0; flags < 8; ++flags) {
            // One bit per flag: flags 5 is binary 101, which gives showsStatistics true,
            // smoothMotion false and fixedRefreshRate true.
            link::SharedSettings settings{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, floor};
            FakeDefaults store;
            SharedSettingsStore::store(settings, store);
            // ElementsAre also fails on an extra, missing or reordered write.
            EXPECT_THAT(store.writtenKeys(),
                        ::testing::ElementsAre("showsStatistics", "smoothMotion", "fixedRefreshRate",
                                               "smoothMotionFloorMillis"));
            EXPECT_EQ(store.boolean("showsStatistics"), settings.showsStatistics);
            EXPECT_EQ(store.boolean("smoothMotion"), settings.smoothMotion);
            EXPECT_EQ(store.boolean("fixedRefreshRate"), settings.fixedRefreshRate);
            EXPECT_EQ(store.integer("smoothMotionFloorMillis"), floor);
            EXPECT_EQ(SharedSettingsStore::load(store), settings);
        }
    }
}

// The old smoothMotion value, integer 1, would read as the default true. Finding false afterwards
// shows that the value and its type were both replaced.
TEST(SharedSettingsStoreTest, StoreReplacesAValueOfTheWrongType) {
    FakeDefaults store;
    store.preset("smoothMotionFloorMillis", text("twenty"));
    store.preset("smoothMotion", integer(1));
    SharedSettingsStore::store(link::SharedSettings{false, false, true, 10}, store);
    EXPECT_EQ(store.integer("smoothMotionFloorMillis"), 10);
    EXPECT_EQ(store.boolean("smoothMotion"), false);
}

// The round trip above holds for these values alone; another floor, such as 15, is read back as
// 20.
TEST(SharedSettingsStoreTest, FloorChoicesAreTheFiveAllowedValuesInOrder) {
    EXPECT_THAT(smoothMotionFloorChoices, ::testing::ElementsAre(0, 10, 20, 25, 30));
}

// The match is exact and case-sensitive, so "Sender" gives no role, and neither does a number.
TEST(RoleStoreTest, OnlyTheTwoRawValuesGiveARole) {
    struct Case {
        std::optional<Value> stored;
        std::optional<app::Role> expected;
    };
    const Case cases[] = {
        {text("sender"), app::Role::sender},
        {text("receiver"), app::Role::receiver},
        {text("display"), std::nullopt},
        {text("Sender"), std::nullopt},
        {text(""), std::nullopt},
        {integer(1), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        FakeDefaults store;
        store.preset(app::RoleStore::key, c.stored);
        EXPECT_EQ(app::RoleStore::load(store), c.expected);
    }
}

TEST(RoleStoreTest, StoringARoleWritesItsRawValueAndNoneRemovesTheKey) {
    FakeDefaults store;
    app::RoleStore::store(app::Role::receiver, store);
    EXPECT_EQ(store.text("role"), "receiver");
    app::RoleStore::store(app::Role::sender, store);
    EXPECT_EQ(store.text("role"), "sender");
    app::RoleStore::store(std::nullopt, store);
    // Looks at the raw value, since load would also give no role for an unknown text left under
    // the key.
    EXPECT_FALSE(store.value("role"));
    EXPECT_EQ(app::RoleStore::rawValue(app::Role::sender), "sender");
    EXPECT_EQ(app::RoleStore::fromRawValue(app::RoleStore::rawValue(app::Role::receiver)),
              app::Role::receiver);
}

} // namespace
} // namespace orvane::settings

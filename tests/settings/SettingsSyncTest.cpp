#include "settings/SettingsSync.h"

#include "fakes/FakeDefaults.h"
#include "settings/SharedSettingsStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace orvane::settings {
namespace {

using fakes::FakeDefaults;
using link::SharedSettings;

// What the sync called, in order.
struct Call {
    std::string what; // "send" or "onChange"
    SharedSettings settings;
    bool operator==(const Call&) const = default;
};

void PrintTo(const Call& call, std::ostream* out) {
    *out << call.what << "{" << call.settings.showsStatistics << "," << call.settings.smoothMotion << ","
         << call.settings.fixedRefreshRate << "," << call.settings.smoothMotionFloorMillis << "}";
}

// Every case runs twice: with a store that notifies inside each write (so the notification
// arrives while apply is writing) and with one that notifies afterwards.
class SettingsSyncTest : public ::testing::TestWithParam<FakeDefaults::Notify> {
protected:
    SettingsSyncTest()
        : store(GetParam()) {}

    void makeSync() {
        sync = std::make_unique<SettingsSync>(
            store,
            [this](const SharedSettings& s) {
                calls.push_back({"send", s});
            },
            [this](const SharedSettings& s) {
                calls.push_back({"onChange", s});
            });
    }

    // Lets every pending notification arrive (no-op for a store that notifies during writes).
    void settle() { store.deliverNotifications(); }

    FakeDefaults store;
    std::vector<Call> calls;
    std::unique_ptr<SettingsSync> sync;
};

TEST_P(SettingsSyncTest, StartsFromTheStoredSettings) {
    store.preset("smoothMotion", platform::Defaults::Value(false));
    store.preset("smoothMotionFloorMillis", platform::Defaults::Value(std::int64_t{30}));
    makeSync();
    EXPECT_EQ(sync->lastSeen(), (SharedSettings{false, false, true, 30}));
    EXPECT_TRUE(calls.empty());
}

TEST_P(SettingsSyncTest, ALocalChangeIsSentThenApplied) {
    makeSync();
    store.setBoolean("showsStatistics", true); // as the Settings window does
    settle();
    SharedSettings expected{true, true, true, 20};
    EXPECT_THAT(calls, ::testing::ElementsAre(Call{"send", expected}, Call{"onChange", expected}));
    EXPECT_EQ(sync->lastSeen(), expected);

    calls.clear();
    store.setInteger("smoothMotionFloorMillis", 0);
    settle();
    expected.smoothMotionFloorMillis = 0;
    EXPECT_THAT(calls, ::testing::ElementsAre(Call{"send", expected}, Call{"onChange", expected}));
}

TEST_P(SettingsSyncTest, ReceivedSettingsEqualToTheLocalOnesAreWrittenButNeitherAppliedNorSent) {
    SharedSettingsStore::store(SharedSettings{true, false, true, 25}, store);
    settle();
    makeSync();
    auto writesBefore = store.writtenKeys().size();
    sync->apply(SharedSettings{true, false, true, 25});
    settle();
    EXPECT_EQ(store.writtenKeys().size(), writesBefore + 4) << "still written";
    EXPECT_TRUE(calls.empty());
}

TEST_P(SettingsSyncTest, ReceivedSettingsAreAppliedAndNeverEchoed) {
    makeSync();
    SharedSettings received{true, false, false, 10};
    sync->apply(received);
    EXPECT_THAT(calls, ::testing::ElementsAre(Call{"onChange", received}));
    settle(); // the store's notifications of apply's writes arrive now, if not already
    EXPECT_THAT(calls, ::testing::ElementsAre(Call{"onChange", received}));
    EXPECT_EQ(SharedSettingsStore::load(store), received);
    EXPECT_EQ(sync->lastSeen(), received);

    // A later local change is sent as usual.
    calls.clear();
    store.setBoolean("fixedRefreshRate", true);
    settle();
    SharedSettings changed{true, false, true, 10};
    EXPECT_THAT(calls, ::testing::ElementsAre(Call{"send", changed}, Call{"onChange", changed}));
}

TEST_P(SettingsSyncTest, ChangesToOtherKeysSendAndCallNothing) {
    makeSync();
    store.setText("role", "receiver");
    store.setBoolean("developerMode", true);
    store.setText("preferredReceiver", "Studio");
    settle();
    EXPECT_TRUE(calls.empty());
}

TEST_P(SettingsSyncTest, AWriteThatKeepsTheReadValueSendsNothing) {
    store.preset("smoothMotion", platform::Defaults::Value(std::string("yes"))); // reads as true
    makeSync();
    store.setBoolean("smoothMotion", true);
    store.setInteger("smoothMotionFloorMillis", 15); // reads as 20, as before
    settle();
    EXPECT_TRUE(calls.empty());
}

// A peer may send a floor outside the choices (the record carries up to 1000). It is written
// as received but reads back as 20; that must not look like a local change later.
TEST_P(SettingsSyncTest, AReceivedFloorOutsideTheChoicesIsNotSentBack) {
    makeSync();
    sync->apply(SharedSettings{false, true, true, 15});
    settle();
    EXPECT_EQ(store.integer("smoothMotionFloorMillis"), 15);
    store.setText("role", "sender"); // any later notification
    settle();
    for (const auto& call : calls) {
        EXPECT_NE(call.what, "send");
    }
}

TEST_P(SettingsSyncTest, NothingHappensAfterTheSyncIsGone) {
    makeSync();
    sync.reset();
    store.setBoolean("showsStatistics", true);
    settle();
    EXPECT_TRUE(calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Notifications, SettingsSyncTest,
                         ::testing::Values(FakeDefaults::Notify::duringWrite, FakeDefaults::Notify::later),
                         [](const auto& info) {
                             return info.param == FakeDefaults::Notify::duringWrite ? "duringWrite"
                                                                                    : "afterWrite";
                         });

} // namespace
} // namespace orvane::settings

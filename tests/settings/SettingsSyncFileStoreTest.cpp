#include "fakes/TestFiles.h"
#include "platform/qt/QtTestSupport.h"
#include "platform/qt/UserDefaultsStore.h"
#include "settings/SettingsSync.h"
#include "settings/SharedSettingsStore.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace orvane::settings {
namespace {

using namespace std::chrono_literals;
using link::SharedSettings;
using testing::application;
using testing::runFor;
using testing::runUntil;

// The sync over the application's real store: notifications come from the event loop and from
// the file watcher, and must still cause no echo.
TEST(SettingsSyncFileStoreTest, NoEchoOverTheFileStoreAndChangesByAnotherProcessAreSent) {
    application();
    const std::filesystem::path folder = fakes::freshFolder("orvane-sync");
    platform::UserDefaultsStore store(folder / "defaults.json");
    std::vector<SharedSettings> sent;
    std::vector<SharedSettings> applied;
    SettingsSync sync(
        store, [&](const SharedSettings& s) { sent.push_back(s); },
        [&](const SharedSettings& s) { applied.push_back(s); });

    SharedSettings received{true, false, true, 30};
    sync.apply(received);
    runFor(400ms); // the store's notification and its own file events
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(applied.size(), 1U);
    EXPECT_EQ(applied[0], received);

    // Another process (here a shell) turns statistics off in the file.
    auto path = (folder / "defaults.json").string();
    std::string script =
        "printf '{\"showsStatistics\": false, \"smoothMotion\": false, \"fixedRefreshRate\": true, "
        "\"smoothMotionFloorMillis\": 30}' > '" +
        path + ".new' && mv '" + path + ".new' '" + path + "'";
    ASSERT_EQ(QProcess::execute("/bin/sh", {"-c", QString::fromStdString(script)}), 0);
    EXPECT_TRUE(runUntil([&] { return !sent.empty(); }));
    runFor(200ms);
    SharedSettings changed{false, false, true, 30};
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0], changed);
    ASSERT_EQ(applied.size(), 2U);
    EXPECT_EQ(applied[1], changed);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace orvane::settings

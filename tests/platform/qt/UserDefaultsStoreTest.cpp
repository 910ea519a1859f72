/*
 * Exercises a settings store kept in a JSON file that other programs may change as well. A setter
 * normally writes the file at once, while observers hear of it later from the event loop. So the
 * tests act, wait with runUntil for the expected effect, and use runFor where nothing more should
 * happen. Content that cannot be read is given time to be completed, or is moved to a
 * defaults.json.corrupt- name with one log line, while the values in memory stay in use.
 * DefaultsFile::read shows what is on disk, apart from what the store remembers.
 */
#include "platform/qt/UserDefaultsStore.h"

#include "fakes/TestFiles.h"
#include "platform/CapturingLogSink.h"
#include "platform/qt/QtTestSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::application;
using testing::runFor;
using testing::runUntil;
using Bytes = Defaults::Bytes;

// Gives the file's bytes unchanged, or an empty string if it cannot be opened.
std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Another process changes the store's file: a shell script run to its end.
void inAnotherProcess(const std::string& script) {
    // Blocks until the script has ended, so the store's events are not handled in between. A
    // failed assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(QProcess::execute("/bin/sh", {"-c", QString::fromStdString(script)}), 0) << script;
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order. Sorted, "defaults.json" comes before
    // "defaults.json.corrupt-...", which tests that pick a name by its index rely on.
    std::sort(names.begin(), names.end());
    return names;
}

class UserDefaultsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        folder_ = fakes::freshFolder("orvane-store");
        path_ = folder_ / "defaults.json";
    }
    // Stores are locals of the test body, so they are gone before their folder is removed.
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
    std::filesystem::path path_;
};

TEST_F(UserDefaultsStoreTest, ValuesSurviveAReopen) {
    {
        UserDefaultsStore defaults(path_);
        defaults.setBoolean("smoothMotion", false);
        defaults.setInteger("smoothMotionFloorMillis", -10);
        defaults.setText("role", "receiver");
        // 0, 254 and 255 cannot stand as they are in JSON text, so these values show that bytes
        // are encoded and decoded.
        defaults.setBytes("receiverPanel", Bytes{0, 1, 2, 254, 255});
        defaults.setText("gone", "soon");
        defaults.remove("gone");
    }
    // The first store ended with its block, so these values can only come from the file.
    UserDefaultsStore reopened(path_);
    EXPECT_EQ(reopened.boolean("smoothMotion"), false);
    EXPECT_EQ(reopened.integer("smoothMotionFloorMillis"), -10);
    EXPECT_EQ(reopened.text("role"), "receiver");
    EXPECT_EQ(reopened.bytes("receiverPanel"), (Bytes{0, 1, 2, 254, 255}));
    EXPECT_FALSE(reopened.value("gone"));
    // Nothing else may be left over from the writes, such as a temporary file.
    EXPECT_THAT(namesIn(folder_), ::testing::ElementsAre("defaults.json"));
}

TEST_F(UserDefaultsStoreTest, OwnWritesAreNotifiedAfterwardsOnTheEventLoop) {
    UserDefaultsStore defaults(path_);
    int notified = 0;
    auto observation = defaults.observe([&] {
        EXPECT_EQ(defaults.flag("showsStatistics"), true) << "observers see the written value";
        ++notified;
    });
    QSignalSpy changed(&defaults, &UserDefaultsStore::changed);
    defaults.setBoolean("showsStatistics", true);
    defaults.setInteger("smoothMotionFloorMillis", 25);
    EXPECT_EQ(notified, 0) << "not inside the write";
    EXPECT_EQ(DefaultsFile::read(path_).contents.values.size(), 2U) << "the file is written at once";
    EXPECT_TRUE(runUntil([&] { return notified > 0; }));
    runFor(300ms); // the store's own file events must not be taken for a change
    EXPECT_EQ(notified, 1) << "two writes in one turn give one notification";
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(UserDefaultsStoreTest, AChangeByAnotherProcessIsNoticed) {
    UserDefaultsStore defaults(path_);
    defaults.setBoolean("smoothMotion", true);
    int notified = 0;
    auto observation = defaults.observe([&] { ++notified; });
    // Uses up the notification for the store's own write, so that a count of 2 below can only come
    // from the other process.
    EXPECT_TRUE(runUntil([&] { return notified == 1; }));
    runFor(200ms);

    // Written the careful way: a new file renamed over the old one.
    inAnotherProcess("printf '{\"smoothMotion\": false}' > '" + (folder_ / "x.tmp").string() + "' && mv '" +
                     (folder_ / "x.tmp").string() + "' '" + path_.string() + "'");
    EXPECT_TRUE(runUntil([&] { return notified == 2; }));
    EXPECT_EQ(defaults.boolean("smoothMotion"), false);

    // Written in place.
    inAnotherProcess("printf '{\"smoothMotion\": false, \"role\": \"sender\"}' > '" + path_.string() + "'");
    EXPECT_TRUE(runUntil([&] { return notified == 3; }));
    EXPECT_EQ(defaults.text("role"), "sender");

    // Rewritten with the same values: nothing changed, nobody is told.
    inAnotherProcess("printf '{\"role\": \"sender\", \"smoothMotion\": false}' > '" + path_.string() + "'");
    // Only the order of the keys differs, so the comparison has to be of values, not of the file's
    // bytes.
    runFor(400ms);
    EXPECT_EQ(notified, 3);
}

// Makes a file look as if nobody had touched it for an hour (left behind, not being written).
void leftAlone(const std::filesystem::path& path) {
    std::filesystem::last_write_time(path,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST_F(UserDefaultsStoreTest, ACorruptFileAtStartIsKeptBesideLoggedOnceAndReadAsEmpty) {
    const std::string torn = "{\"smoothMotion\": fal";
    std::ofstream(path_) << torn;
    // With an old modification time the file is set aside in the constructor already. A fresh one
    // would be taken for a write still under way and waited for, as the half-written file further
    // down is.
    leftAlone(path_);
    auto capture = CapturingLogSink::install();
    UserDefaultsStore defaults(path_);
    EXPECT_FALSE(defaults.value("smoothMotion"));
    auto names = namesIn(folder_);
    // Just the copy set aside: with no values to save, the store does not create a new file at
    // start.
    ASSERT_EQ(names.size(), 1U);
    EXPECT_THAT(names[0], ::testing::StartsWith("defaults.json.corrupt-"));
    EXPECT_EQ(contentsOf(folder_ / names[0]), torn) << "the bad file is kept as it was";

    defaults.setBoolean("smoothMotion", false);
    runFor(300ms);
    EXPECT_EQ(contentsOf(folder_ / names[0]), torn) << "and not overwritten by the next write";
    EXPECT_EQ(DefaultsFile::read(path_).contents.values.size(), 1U);
    auto lines = capture->messages(LogCategory::app);
    ASSERT_EQ(lines.size(), 1U);
    // The log line names the copy, so that the user can find it.
    EXPECT_THAT(lines[0], ::testing::HasSubstr(names[0]));
    EXPECT_TRUE(capture->contains(LogCategory::app, LogLevel::error, lines[0]));
}

TEST_F(UserDefaultsStoreTest, ACorruptFileFromAnotherProcessIsKeptBesideAndTheValuesInUseAreSavedAgain) {
    UserDefaultsStore defaults(path_);
    defaults.setText("role", "sender");
    int notified = 0;
    auto observation = defaults.observe([&] { ++notified; });
    EXPECT_TRUE(runUntil([&] { return notified == 1; }));
    // Installed after the setup, so only what the bad file causes is counted.
    auto capture = CapturingLogSink::install();

    inAnotherProcess("printf 'not json' > '" + path_.string() + "'");
    // Once the file has stayed bad for a while it is set aside and the values in use written back.
    EXPECT_TRUE(runUntil([&] { return namesIn(folder_).size() == 2; }));
    EXPECT_TRUE(runUntil([&] { return DefaultsFile::read(path_).contents.values.size() == 1; }));
    runFor(300ms);
    EXPECT_EQ(defaults.text("role"), "sender");
    EXPECT_EQ(DefaultsFile::read(path_).contents.values.at("role"), Defaults::Value("sender"));
    EXPECT_EQ(notified, 1) << "nothing changed for the observers";
    auto names = namesIn(folder_);
    ASSERT_EQ(names.size(), 2U);
    // Index 1 is the copy set aside, because the list is sorted and the store's own file comes
    // first.
    EXPECT_EQ(contentsOf(folder_ / names[1]), "not json");
    EXPECT_EQ(capture->messages(LogCategory::app).size(), 1U);
}

TEST_F(UserDefaultsStoreTest, AFileRewrittenInPlaceSlowlyIsWaitedForAndNothingIsLost) {
    UserDefaultsStore defaults(path_);
    defaults.setText("role", "sender");
    defaults.setBoolean("smoothMotion", false);
    // Lets the events of the store's own writes pass before the other program begins.
    runFor(300ms);
    auto capture = CapturingLogSink::install();

    // Another program truncates the file and writes it in two parts, 0.6 s apart; meanwhile
    // this process changes a setting of its own.
    {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << "{\"role\": \"receiver\", " << std::flush;
    }
    runFor(450ms);
    EXPECT_EQ(defaults.text("role"), "sender") << "the last good values stay meanwhile";
    // Writing this at once would put a complete file in place of the half-written one. The second
    // part, appended below by path, would then follow finished JSON and spoil it.
    defaults.setBoolean("showsStatistics", true);
    runFor(150ms);
    {
        std::ofstream out(path_, std::ios::binary | std::ios::app);
        out << "\"smoothMotion\": false}";
    }
    EXPECT_TRUE(runUntil([&] { return defaults.text("role") == "receiver"; }));
    // The file first holds the other program's two values, role and smoothMotion. The third is the
    // change held back here, added once the file could be read again.
    EXPECT_TRUE(runUntil([&] { return DefaultsFile::read(path_).contents.values.size() == 3; }));
    const auto stored = DefaultsFile::read(path_).contents.values;
    EXPECT_EQ(stored.at("role"), Defaults::Value("receiver"));
    EXPECT_EQ(stored.at("smoothMotion"), Defaults::Value(false));
    EXPECT_EQ(stored.at("showsStatistics"), Defaults::Value(true))
        << "this process's change was held back, not lost";
    EXPECT_THAT(namesIn(folder_), ::testing::ElementsAre("defaults.json")) << "nothing set aside";
    // Waiting for a file to be completed is not worth an error line.
    EXPECT_TRUE(capture->messages(LogCategory::app).empty());
}

TEST_F(UserDefaultsStoreTest, AFileHalfWrittenAtStartIsWaitedFor) {
    std::ofstream(path_) << "{\"role\": \"receiver\", ";
    UserDefaultsStore defaults(path_);
    // The constructor finds a broken file that was touched just now: it reports no values but
    // leaves the file where it is, so that the append below can complete it.
    EXPECT_FALSE(defaults.value("role"));
    std::ofstream(path_, std::ios::app) << "\"smoothMotion\": false}";
    EXPECT_TRUE(runUntil([&] { return defaults.text("role") == "receiver"; }));
    EXPECT_EQ(defaults.boolean("smoothMotion"), false);
    EXPECT_THAT(namesIn(folder_), ::testing::ElementsAre("defaults.json")) << "nothing set aside";
}

// Hostile files put in the store's place, at start and while it runs: each is refused at once
// (never opened blocking), set aside once, and the store goes on with the values it has.
TEST_F(UserDefaultsStoreTest, HostileFilesAreSetAsideOnceAndTheSettingsKept) {
    // Target for the link case below. It stays in the folder throughout, which is why the copies
    // are counted by their prefix and not by the size of the listing.
    ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        // Takes the path because each file is made twice, before the store starts and again while
        // it runs.
        std::function<void(const std::filesystem::path&)> make;
    };
    // The brackets balance, so this is well-formed JSON and only its depth is unusual.
    const std::string deep = "{\"a\": " + std::string(60000, '[') + std::string(60000, ']') + "}";
    const Case cases[] = {
        {"nested 60000 levels", [&](auto& p) { std::ofstream(p) << deep; }},
        {"4 MiB", [](auto& p) { std::ofstream(p) << "{\"a\": \"" << std::string(4 << 20, 'x') << "\"}"; }},
        {"link to /dev/zero", [](auto& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"link to a FIFO", [&](auto& p) { std::filesystem::create_symlink(folder_ / "fifo", p); }},
        {"a FIFO", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto capture = CapturingLogSink::install();
        auto aside = [&] {
            int n = 0;
            for (const auto& name : namesIn(folder_)) {
                n += name.rfind("defaults.json.corrupt-", 0) == 0 ? 1 : 0;
            }
            return n;
        };
        // Copies from earlier cases stay in the folder and each case adds two. The first goes from
        // 0 to 1 to 2, the second from 2 to 3 to 4.
        const int asideBefore = aside();
        c.make(path_);
        {
            UserDefaultsStore defaults(path_); // at start: no values yet
            EXPECT_FALSE(defaults.value("role"));
            EXPECT_EQ(aside(), asideBefore + 1);
            defaults.setText("role", "receiver");
            EXPECT_EQ(DefaultsFile::read(path_).contents.values.size(), 1U);
            // The write has to replace what stood at the path. Following a link would send the
            // settings to its target.
            EXPECT_FALSE(std::filesystem::is_symlink(path_));

            // Removes a link itself, not what it points to.
            std::filesystem::remove(path_); // while it runs
            c.make(path_);
            EXPECT_TRUE(runUntil([&] { return aside() == asideBefore + 2; }));
            EXPECT_TRUE(runUntil([&] { return DefaultsFile::read(path_).contents.values.size() == 1; }));
            EXPECT_EQ(defaults.text("role"), "receiver");
            runFor(200ms);
            EXPECT_EQ(aside(), asideBefore + 2) << "set aside once";
        }
        // A new store that reads the file again, to show that the value was saved and not merely
        // remembered.
        EXPECT_EQ(UserDefaultsStore(path_).text("role"), "receiver");
        // One line for the file found at start and one for the file put there later.
        EXPECT_EQ(capture->messages(LogCategory::app).size(), 2U);
        // Frees the path for the next case, since mkfifo and create_symlink fail where something
        // exists already.
        std::filesystem::remove(path_);
    }
}

TEST_F(UserDefaultsStoreTest, TemporariesOfAKilledWriterAreRemovedAtStart) {
    std::ofstream(path_) << R"({"role": "sender"})";
    const auto stale = folder_ / ".defaults.json.tmp-999999999-0";
    std::ofstream(stale) << std::string(4 << 20, 'x');
    UserDefaultsStore defaults(path_);
    EXPECT_EQ(defaults.text("role"), "sender");
    // The listing includes names that begin with a dot, so a leftover temporary would show here.
    EXPECT_THAT(namesIn(folder_), ::testing::ElementsAre("defaults.json"));
}

} // namespace
} // namespace orvane::platform

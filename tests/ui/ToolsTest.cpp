/*
 * Exercises four desktop helpers against real processes, windows and folders: reopening the
 * program once its old process is gone, the on-screen clocks, finding a settings program on PATH,
 * and opening the statistics folder. The process tests write small shell scripts into a fresh
 * folder and judge the result by the files those scripts leave behind. PATH, XDG_STATE_HOME, the
 * log sink and the URL handler belong to the whole process, so a test that needs one replaces it
 * before it calls the code under test.
 */
#include "fakes/TestFiles.h"
#include "platform/CapturingLogSink.h"
#include "platform/qt/QtTestSupport.h"
#include "ui/ClockFace.h"
#include "ui/LatencyClock.h"
#include "ui/Relaunch.h"
#include "ui/SettingsLauncher.h"
#include "ui/StatisticsFolderOpener.h"
#include "ui/UiTestSupport.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using namespace std::chrono_literals;
using orvane::testing::runFor;
using orvane::testing::runUntil;

TEST(RelaunchTest, TheScriptWaitsForTheProcessThenRunsTheProgram) {
    // With sh -c, the first argument after the script becomes $0 and the next $1, so here $0 is
    // 4242 and $1 the program. kill -0 sends no signal and succeeds as long as the process exists;
    // exec then turns the waiting shell into the program.
    EXPECT_EQ(Relaunch::script(),
              "while /bin/kill -0 \"$0\" 2>/dev/null; do /bin/sleep 0.2; done; exec \"$1\"");
    EXPECT_EQ(Relaunch::arguments(4242, "/usr/bin/orvane"),
              QStringList({"-c", Relaunch::script(), "4242", "/usr/bin/orvane"}));
    EXPECT_EQ(Relaunch::currentProgram(),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}

TEST(RelaunchTest, TheNewInstanceStartsAfterTheOldProcessHasEnded) {
    const auto folder = fakes::freshFolder("orvane-relaunch");
    const auto marker = folder / "started";
    const auto program = folder / "program";
    {
        // The inner block closes the stream before the script is run: the text must be flushed,
        // and Linux refuses to execute a file that is still open for writing.
        std::ofstream out(program);
        out << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    QProcess old; // stands for the application that asks to be reopened
    // This shell blocks in read until its input is closed, so the test decides when the "old"
    // process ends.
    old.start("/bin/sh", {"-c", "read line"});
    ASSERT_TRUE(old.waitForStarted());
    int terminated = 0;
    // The callback has to have run by the time schedule() returns, since the count is checked with
    // no event loop in between.
    ASSERT_TRUE(Relaunch::schedule(static_cast<pid_t>(old.processId()),
                                   QString::fromStdString(program.string()), [&] { ++terminated; }));
    EXPECT_EQ(terminated, 1);
    runFor(700ms); // several polls of the script
    EXPECT_FALSE(std::filesystem::exists(marker)) << "started before the old process ended";
    old.closeWriteChannel();
    // Waiting also reaps the child. A zombie still answers kill -0, so without this the script
    // would go on polling.
    ASSERT_TRUE(old.waitForFinished());
    EXPECT_TRUE(runUntil([&] { return std::filesystem::exists(marker); }));
    std::filesystem::remove_all(folder);
}

TEST(RelaunchTest, AShellThatCannotStartKeepsTheApplicationRunning) {
    auto log = platform::CapturingLogSink::install();
    int terminated = 0;
    // The last argument replaces the shell with a path that does not exist. The terminate callback
    // must then stay uncalled, or the user would lose the running application and get no new one.
    EXPECT_FALSE(Relaunch::schedule(
        getpid(), "/usr/bin/orvane", [&] { ++terminated; }, "/nonexistent/sh"));
    EXPECT_EQ(terminated, 0);
    const auto lines = log->messages(platform::LogCategory::app);
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 tests for a prefix; the system's own error text follows it and is left
    // open.
    EXPECT_EQ(lines[0].rfind("Could not schedule the relaunch: ", 0), 0u) << lines[0];
}

TEST(LatencyClockTest, OneClockPerScreenCentredAndToggledAway) {
    LatencyClock clock;
    clock.toggle();
    const auto screens = QGuiApplication::screens();
    // Windows are matched with screens by index below, so the clock has to keep the order of
    // QGuiApplication::screens().
    ASSERT_EQ(clock.windows().size(), static_cast<std::size_t>(screens.size()));
    ASSERT_FALSE(screens.isEmpty());
    for (std::size_t i = 0; i < clock.windows().size(); ++i) {
        QWidget& window = *clock.windows()[i];
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.size(), QSize(760, 220));
        const QPoint middle = screens[static_cast<qsizetype>(i)]->geometry().center();
        // Half of 760 by 220 is 380 by 110. On a 1280x800 screen at the origin QRect::center() is
        // (639, 399), which puts the window at (259, 289).
        EXPECT_EQ(window.geometry().topLeft(), QPoint(middle.x() - 380, middle.y() - 110));
        EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(dynamic_cast<ClockFace&>(window).screenName(), screens[static_cast<qsizetype>(i)]->name());
        // The clock must not take the focus from the window the user is working in.
        EXPECT_FALSE(window.isActiveWindow());
    }
    clock.toggle();
    EXPECT_TRUE(clock.windows().empty());
}

TEST(LatencyClockTest, TheFaceShowsMillisecondsOfTheMediaClock) {
    // The face wraps at 100 seconds, not at 60: 107.5 s shows as 07.500 and 200 s as 00.000. The
    // lambda captures now by reference, so each assignment below moves the clock.
    std::uint64_t now = 107'500'000'000; // 107.5 s
    ClockFace face("Virtual-1", [&] { return now; });
    EXPECT_EQ(face.text(), "07.500");
    now = 200'000'000'000;
    EXPECT_EQ(face.text(), "00.000");
    now = 42'123'456'789;
    face.resize(760, 220);
    face.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&face));
    EXPECT_EQ(face.text(), "42.123");
    testing::screenshot(face, "latency-clock");
}

// A PATH of our own holding the given programs; each records its arguments in `ran`.
std::filesystem::path pathWith(const std::filesystem::path& folder,
                               const std::vector<std::string>& programs) {
    const auto bin = folder / "bin";
    std::filesystem::create_directories(bin);
    for (const auto& name : programs) {
        std::ofstream out(bin / name);
        // $0 is the path the script was started by, so the record shows which program ran as well
        // as its arguments. The scripts need no PATH themselves: /bin/sh is absolute and echo is
        // built into the shell.
        out << "#!/bin/sh\necho \"$0\" \"$@\" > '" << (folder / "ran").string() << "'\n";
        out.close();
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
    return bin;
}

TEST(SettingsLauncherTest, TheFirstOfTheSettingsProgramsFoundRuns) {
    struct Case {
        SettingsLauncher launcher;
        std::vector<std::string> installed;
        std::string expected; // program name and arguments; empty: none, which the log says
        std::string logged;
    };
    const std::string all = "No display settings found (gnome-control-center, systemsettings, "
                            "xfce4-display-settings, cinnamon-settings, mate-display-properties, "
                            "lxqt-config-monitor, arandr)";
    // The installed lists start with arandr, yet it is expected just where it stands alone: the
    // launcher's own order decides, not the order of installation. The last row has nothing
    // installed and expects the message naming all seven programs.
    const std::vector<Case> table{
        {SettingsLauncher::displays(),
         {"arandr", "systemsettings", "gnome-control-center"},
         "gnome-control-center display",
         ""},
        {SettingsLauncher::displays(), {"arandr", "systemsettings"}, "systemsettings kcm_kscreen", ""},
        {SettingsLauncher::displays(), {"arandr", "xfce4-display-settings"}, "xfce4-display-settings", ""},
        {SettingsLauncher::displays(), {"arandr", "cinnamon-settings"}, "cinnamon-settings display", ""},
        {SettingsLauncher::displays(), {"arandr", "mate-display-properties"}, "mate-display-properties", ""},
        {SettingsLauncher::displays(), {"arandr", "lxqt-config-monitor"}, "lxqt-config-monitor", ""},
        {SettingsLauncher::displays(), {"arandr"}, "arandr", ""},
        {SettingsLauncher::displays(), {}, "", all},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.expected.empty() ? c.logged : c.expected);
        const auto folder = fakes::freshFolder("orvane-settings");
        const auto bin = pathWith(folder, c.installed);
        // PATH is replaced, not extended, so that settings programs installed on the test machine
        // cannot be found.
        fakes::ScopedEnv path("PATH", bin.c_str());
        auto log = platform::CapturingLogSink::install();
        const auto command = c.launcher.find();
        EXPECT_EQ(c.launcher.open(), !c.expected.empty());
        if (c.expected.empty()) {
            EXPECT_FALSE(command);
            // Exactly one message is expected although both find() and open() have searched by
            // now.
            EXPECT_EQ(log->messages(platform::LogCategory::app), std::vector<std::string>{c.logged});
        } else {
            ASSERT_TRUE(command);
            EXPECT_TRUE(runUntil([&] { return std::filesystem::exists(folder / "ran"); }));
            // The shell creates the file before echo writes to it, so existence is not enough. The
            // newline marks a complete record; a time-out here shows up in the comparison that
            // follows.
            runUntil([&] { return fakes::contentsOf(folder / "ran").find('\n') != std::string::npos; });
            EXPECT_EQ(fakes::contentsOf(folder / "ran"), (bin / c.expected).string() + "\n");
            EXPECT_TRUE(log->messages(platform::LogCategory::app).empty());
        }
        std::filesystem::remove_all(folder);
    }
}

// Qt calls the handler by slot name, so open has to be a slot and the class needs Q_OBJECT; that
// is why the .moc file is included at the end.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST(StatisticsFolderTest, IsCreatedEmptyAndOpened) {
    const auto state = fakes::freshFolder("orvane-state");
    fakes::ScopedEnv env("XDG_STATE_HOME", state.c_str());
    UrlCatcher catcher;
    // Catches file URLs inside the process, so that no file manager starts. The handler is
    // registered for the whole process and is taken out again below, before the catcher goes away.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    const auto folder = StatisticsFolderOpener::open();
    EXPECT_EQ(folder, state / "orvane");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    StatisticsFolderOpener::open(); // an existing folder is fine
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    std::filesystem::remove_all(state);
}

} // namespace
} // namespace orvane::ui

#include "ToolsTest.moc"

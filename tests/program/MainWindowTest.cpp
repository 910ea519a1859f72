#include "program/MainWindow.h"

#include "program/ProgramTestApplication.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <gtest/gtest.h>

namespace orvane::program {
namespace {

using testing::application;
using testing::runUntil;

TEST(MainWindow, RunsTheLaunchStepAfterEachShowingAndClosingOnlyHidesIt) {
    application();
    int launches = 0;
    bool visibleAtLaunch = false;
    MainWindow* window = nullptr;
    MainWindow w([&] {
        ++launches;
        visibleAtLaunch = window->isVisible();
    });
    window = &w;
    EXPECT_EQ(w.windowTitle(), "Orvane");

    w.show();
    EXPECT_EQ(launches, 0); // queued: the window is up first
    ASSERT_TRUE(runUntil([&] { return launches == 1; }));
    EXPECT_TRUE(visibleAtLaunch);

    w.hide();
    w.show();
    ASSERT_TRUE(runUntil([&] { return launches == 2; }));

    // The user closes it: hidden, nothing runs, the window object stays for the next showing.
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(launches, 2);
}

// Another start of the application brings the window back (closed or shown) and the launch
// step runs once each time.
TEST(MainWindow, ShowingAgainRunsTheLaunchStepOnceWhetherClosedOrShown) {
    application();
    int launches = 0;
    MainWindow w([&] { ++launches; });
    w.show();
    ASSERT_TRUE(runUntil([&] { return launches == 1; }));

    struct Case {
        const char* name;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"closed", [&] { w.close(); }},
        {"shown", [] {}},
        {"minimised", [&] { w.showMinimized(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        QCoreApplication::processEvents();
        const int before = launches;
        w.showAgain();
        ASSERT_TRUE(runUntil([&] { return launches == before + 1; }));
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.isMinimized());
        // Once, not again for the same showing.
        QCoreApplication::processEvents();
        runUntil([] { return false; }, 100);
        EXPECT_EQ(launches, before + 1);
    }
}

// The application's quit closes every window, the main window among them.
TEST(MainWindow, ClosingEveryWindowHidesTheMainWindowWithoutALaunch) {
    application();
    int launches = 0;
    MainWindow w([&] { ++launches; });
    QWidget other;
    other.show();
    w.show();
    ASSERT_TRUE(runUntil([&] { return launches == 1; }));
    QApplication::closeAllWindows();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(other.isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(launches, 1);
}

TEST(MainWindow, TheContentIs560Wide) {
    application();
    MainWindow w({});
    auto* first = new QLabel("first");
    w.setContent(first);
    EXPECT_EQ(w.centralWidget(), first);
    EXPECT_EQ(first->minimumWidth(), MainWindow::contentWidth);
    EXPECT_EQ(first->maximumWidth(), MainWindow::contentWidth);
    auto* second = new QLabel("second");
    QPointer<QLabel> old(first);
    w.setContent(second);
    EXPECT_EQ(w.centralWidget(), second);
    EXPECT_TRUE(old.isNull()); // the window owned and released the first
}

} // namespace
} // namespace orvane::program

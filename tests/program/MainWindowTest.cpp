#include "program/MainWindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPointer>
#include <gtest/gtest.h>

namespace orvane::program {
namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "tests_program";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Runs the event loop until the condition holds (bounded, so that a failing test ends).
bool runUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(10000);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return condition();
}

TEST(MainWindow, RunsTheLaunchStepAfterEachShowingAndQuitsWhenClosed) {
    application();
    int launches = 0;
    int closes = 0;
    bool visibleAtLaunch = false;
    MainWindow* window = nullptr;
    MainWindow w(
        [&] {
            ++launches;
            visibleAtLaunch = window->isVisible();
        },
        [&] { ++closes; });
    window = &w;
    EXPECT_EQ(w.windowTitle(), "Orvane");

    w.show();
    EXPECT_EQ(launches, 0); // queued: the window is up first
    ASSERT_TRUE(runUntil([&] { return launches == 1; }));
    EXPECT_TRUE(visibleAtLaunch);

    w.hide();
    w.show();
    ASSERT_TRUE(runUntil([&] { return launches == 2; }));
    EXPECT_EQ(closes, 0);

    w.close();
    EXPECT_EQ(closes, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(launches, 2);
}

// The application's quit closes every window, the closing main window among them.
TEST(MainWindow, ClosingEveryWindowFromItsOwnCloseIsSafe) {
    application();
    int closes = 0;
    MainWindow w({}, [&] {
        ++closes;
        QApplication::closeAllWindows();
    });
    QWidget other;
    other.show();
    w.show();
    w.close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(other.isVisible());
}

TEST(MainWindow, TheContentIs560Wide) {
    application();
    MainWindow w({}, {});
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

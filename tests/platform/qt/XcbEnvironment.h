#pragma once

#include "support/TestDesktop.h"
#include "support/TestWindowManager.h"

#include <QGuiApplication>
#include <memory>
#include <string>

namespace orvane::testing {

// Qt's xcb platform on a private X server: the test process's one Xvfb (a TestDesktop of
// 1280 × 720) and its one QGuiApplication on it, made before the first test and ended after the
// last, the application first. Linked into a test binary, it registers itself. A binary that
// asks for one before its tests start (withWindowManager) gets a window manager on the server too.
class XcbEnvironment {
public:
    static XcbEnvironment& current();
    // The window manager to run (openbox); call it before the tests start (from a static
    // initialiser). Returns true, for that initialiser.
    static bool withWindowManager(const std::string& program);

    support::TestDesktop& desktop() { return *desktop_; }
    const std::string& displayName() const { return desktop_->displayName(); }
    // Whether a window manager runs; why not when one was asked for and did not start.
    bool hasWindowManager() const { return windowManager_ && windowManager_->runs(); }
    std::string windowManagerProblem() const { return windowManager_ ? windowManager_->problem() : ""; }

    // Saves the whole X screen as a PNG when $ORVANE_TEST_SCREENSHOTS names a folder (for looking
    // at what a test showed); nothing otherwise.
    void screenshot(const std::string& name);

    void start();
    void end();

private:
    void startWindowManager(const std::string& program);

    std::unique_ptr<support::TestDesktop> desktop_;
    std::string windowManagerProgram_;
    std::unique_ptr<support::TestWindowManager> windowManager_;
    std::unique_ptr<QGuiApplication> application_;
};

} // namespace orvane::testing

#pragma once

#include "platform/x11/TestDesktop.h"

#include <QGuiApplication>
#include <memory>
#include <string>

namespace orvane::testing {

// Qt's xcb platform on a private X server: the test process's one Xvfb (a TestDesktop of
// 1280 × 720) and its one QGuiApplication on it, made before the first test and ended after the
// last, the application first. Linked into a test binary, it registers itself.
class XcbEnvironment {
public:
    static XcbEnvironment& current();

    platform::x11::testing::TestDesktop& desktop() { return *desktop_; }
    const std::string& displayName() const { return desktop_->displayName(); }

    // Saves the whole X screen as a PNG when $ORVANE_TEST_SCREENSHOTS names a folder (for looking
    // at what a test showed); nothing otherwise.
    void screenshot(const std::string& name);

    void start();
    void end();

private:
    std::unique_ptr<platform::x11::testing::TestDesktop> desktop_;
    std::unique_ptr<QGuiApplication> application_;
};

} // namespace orvane::testing

#pragma once

#include <QGuiApplication>
#include <QImage>
#include <memory>
#include <string>
#include <sys/types.h>

namespace orvane::testing {

// Qt's Wayland platform on a compositor of the test's own: the process's one weston (headless,
// drawing with its GL renderer on Mesa's software one, one 1280 × 720 output at 60 Hz, its debug
// protocols on for screenshots)
// in a private runtime folder, and the QGuiApplication on it, made before the first test and ended
// after the last, the application first. Linked into a test binary, it registers itself.
class WaylandEnvironment {
public:
    static constexpr int outputWidth = 1280;
    static constexpr int outputHeight = 720;

    static WaylandEnvironment& current();

    // Why there is no compositor (weston missing or not starting); empty when there is one.
    const std::string& unavailable() const { return unavailable_; }
    // What the compositor shows, read with weston-screenshooter; null when that failed.
    QImage screenshot();
    // Also saves it as NAME.png when $ORVANE_TEST_SCREENSHOTS names a folder.
    QImage screenshot(const std::string& name);

    void start();
    void end();

private:
    pid_t pid_ = -1;
    std::string folder_;
    std::string socket_;
    std::string unavailable_;
    std::unique_ptr<QGuiApplication> application_;
};

} // namespace orvane::testing

// Skips the current test where there is no compositor (with the reason); where there is one, Qt
// must be on its Wayland platform.
#define ORVANE_REQUIRE_WAYLAND()                                                                             \
    do {                                                                                                     \
        if (!::orvane::testing::WaylandEnvironment::current().unavailable().empty()) {                       \
            GTEST_SKIP() << ::orvane::testing::WaylandEnvironment::current().unavailable();                  \
        }                                                                                                    \
        ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland")));                   \
    } while (false)

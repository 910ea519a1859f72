// The widget tests' main: each test process gets a private Xvfb (its own display number through
// -displayfd) and a QApplication on the xcb platform, so that windows are real X windows.
// Listing the tests (ctest's discovery step) needs neither.
#include "ui/PrivateXvfb.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const auto run = [&] {
        QApplication application(argc, argv);
        QApplication::setApplicationName("Orvane");
        return RUN_ALL_TESTS();
    };
    return orvane::ui::testing::runOnPrivateXvfb(
        argc, argv, {.name = "widget", .screen = "1280x800x24", .sessionBus = false}, run);
}

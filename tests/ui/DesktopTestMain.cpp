// The desktop integration tests' main: a private Xvfb and a private session bus per test process,
// both before the QApplication, whose xcb platform offers the tray over the bus (a
// StatusNotifierItem) once a watcher is there. The tests put their stand-ins for the desktop's
// services on that bus. Listing the tests (ctest's discovery step) needs neither.
#include "ui/PrivateXvfb.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const auto run = [&] {
        // The desktop is none Qt knows, so that no desktop's own theme plugin decides.
        unsetenv("XDG_CURRENT_DESKTOP");
        unsetenv("DESKTOP_SESSION");
        QApplication application(argc, argv);
        QApplication::setApplicationName("Orvane");
        return RUN_ALL_TESTS();
    };
    return orvane::ui::testing::runOnPrivateXvfb(
        argc, argv, {.name = "desktop", .screen = "1280x900x24", .sessionBus = true}, run);
}

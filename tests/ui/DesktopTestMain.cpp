// The desktop integration tests' main: a private Xvfb and a private session bus per test process,
// both before the QApplication, whose xcb platform offers the tray over the bus (a
// StatusNotifierItem) once a watcher is there. The tests put their stand-ins for the desktop's
// services on that bus. Listing the tests (ctest's discovery step) needs neither.
#include "fakes/PrivateSessionBus.h"
#include "platform/x11/XServerProcess.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <gtest/gtest.h>
#include <memory>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) {
        return RUN_ALL_TESTS();
    }
    orvane::platform::x11::XServerProcess::Options options;
    options.arguments = {"-screen", "0", "1280x900x24"};
    std::unique_ptr<orvane::platform::x11::XServerProcess> server;
    try {
        server = orvane::platform::x11::XServerProcess::start(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "The desktop tests need Xvfb: %s\n", error.what());
        return 1;
    }
    orvane::fakes::PrivateSessionBus bus;
    if (bus.address().empty()) {
        std::fprintf(stderr, "The desktop tests need dbus-daemon\n");
        return 1;
    }
    setenv("DISPLAY", server->displayName().c_str(), 1);
    setenv("XAUTHORITY", server->authorityFile().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The desktop is none Qt knows, so that no desktop's own theme plugin decides.
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("DESKTOP_SESSION");
    QApplication application(argc, argv);
    QApplication::setApplicationName("Orvane");
    return RUN_ALL_TESTS();
}

// The widget tests' main: each test process gets a private Xvfb (its own display number through
// -displayfd) and a QApplication on the xcb platform, so that windows are real X windows.
// Listing the tests (ctest's discovery step) needs neither.
#include "platform/x11/XServerProcess.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <gtest/gtest.h>
#include <memory>

int main(int argc, char** argv) {
    // Before InitGoogleTest, which takes its own flags out of argv.
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) {
        return RUN_ALL_TESTS();
    }
    orvane::platform::x11::XServerProcess::Options options;
    options.arguments = {"-screen", "0", "1280x800x24"};
    std::unique_ptr<orvane::platform::x11::XServerProcess> server;
    try {
        server = orvane::platform::x11::XServerProcess::start(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "The widget tests need Xvfb: %s\n", error.what());
        return 1;
    }
    setenv("DISPLAY", server->displayName().c_str(), 1);
    setenv("XAUTHORITY", server->authorityFile().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    QApplication::setApplicationName("Orvane");
    return RUN_ALL_TESTS();
}

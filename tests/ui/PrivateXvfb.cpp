/*
 * Gives a test program an X server of its own: the arguments are parsed, the server and, where
 * asked, a session bus are started, the environment is pointed at them, and then `run` is called.
 * Both are locals, so they live until `run` has returned.
 */
#include "ui/PrivateXvfb.h"

#include "fakes/PrivateSessionBus.h"
#include "platform/x11/XServerProcess.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace orvane::ui::testing {

int runOnPrivateXvfb(int& argc, char** argv, const PrivateXvfbTests& tests, const std::function<int()>& run) {
    // Before InitGoogleTest, which takes its own flags out of argv.
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) {
        return RUN_ALL_TESTS();
    }
    platform::x11::XServerProcess::Options options;
    options.arguments = {"-screen", "0", tests.screen};
    std::unique_ptr<platform::x11::XServerProcess> server;
    try {
        server = platform::x11::XServerProcess::start(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "The %s tests need Xvfb: %s\n", tests.name, error.what());
        return 1;
    }
    std::optional<fakes::PrivateSessionBus> bus;
    if (tests.sessionBus) {
        bus.emplace();
        if (bus->address().empty()) {
            std::fprintf(stderr, "The %s tests need dbus-daemon\n", tests.name);
            return 1;
        }
    }
    // Set before `run`, since Qt chooses its platform when the QApplication is made; the final 1
    // replaces values inherited from the surrounding session.
    setenv("DISPLAY", server->displayName().c_str(), 1);
    setenv("XAUTHORITY", server->authorityFile().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return run();
}

} // namespace orvane::ui::testing

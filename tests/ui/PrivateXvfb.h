#pragma once

#include <functional>

namespace orvane::ui::testing {

// What a test main on a private Xvfb asks for.
struct PrivateXvfbTests {
    // Which tests they are, for the messages: "The widget tests need Xvfb: …".
    const char* name = "";
    // Xvfb's screen 0, as "1280x800x24".
    const char* screen = "";
    // A private session bus as well, before the QApplication, for the desktop's services.
    bool sessionBus = false;
};

// A test main's work around `run` (which makes the QApplication and runs the tests): listing the
// tests (ctest's discovery step) needs no display and runs nothing else; otherwise a private Xvfb
// (its own display number through -displayfd), and the session bus where asked, are started and
// DISPLAY, XAUTHORITY and Qt's xcb platform point at them while `run` runs. Returns 1, with the
// reason on stderr, where one does not start.
int runOnPrivateXvfb(int& argc, char** argv, const PrivateXvfbTests& tests, const std::function<int()>& run);

} // namespace orvane::ui::testing

// orvane-link receiver-session --window: the loopback session in the application's Qt window on a
// private Xvfb, a synthetic sender over loopback TCP.

#include "ToolProcess.h"
#include "fakes/TestFiles.h"
#include "support/TestDesktop.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvane::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The size of a viewable top-level window of that name on the display; 0 × 0 when there is none.
std::pair<int, int> windowNamed(const std::string& displayName, const std::string& name) {
    // Each call opens and closes a connection of its own, so it depends on no state left by an
    // earlier look.
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return {0, 0};
    }
    std::pair<int, int> size{0, 0};
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // The root's direct children are searched, which is where a top-level window sits while no
    // window manager wraps it in a frame.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) {
            XTextProperty title{};
            XWindowAttributes attributes{};
            // The title pointer is tested before it is compared as a C string. The loop goes on
            // after a match, so with two windows of that name the later one in the list gives the
            // size.
            if (XGetWMName(display, children[i], &title) != 0 && title.value != nullptr &&
                name == reinterpret_cast<const char*>(title.value) &&
                XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                size = {attributes.width, attributes.height};
            }
            // Xlib allocates the title for each window asked, so it is freed whether or not the
            // name matched.
            if (title.value != nullptr) {
                XFree(title.value);
            }
        }
        XFree(children);
    }
    XCloseDisplay(display);
    return size;
}

TEST(ReceiverSessionToolTest, TheLoopbackSessionShowsTheSenderInTheLoopbackWindow) {
    const std::filesystem::path config = fakes::freshFolder("orvane-receiver-session-tool");
    ::setenv("ORVANE_CONFIG_HOME", config.c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    const char* asan = std::getenv("ASAN_OPTIONS"); // Mesa keeps small allocations for the process's life
    ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
    // ToolProcess hands this process's environment to the child, so the display must exist and be
    // named there before the first tool starts.
    support::TestDesktop desktop;
    ::setenv("DISPLAY", desktop.displayName().c_str(), 1);
    ::setenv("XAUTHORITY", desktop.authorityFile().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    ToolProcess receiver({"receiver-session", "--loopback", "--window", "--json", "--seconds", "60"});
    // Waiting for the first line keeps the sender from connecting before the receiver listens.
    const auto first = receiver.readLine(20s);
    ASSERT_TRUE(first) << receiver.errors();
    ASSERT_EQ(json::parse(*first).value("status", ""), "listening") << *first;

    ToolProcess sender({"send", "--connect", "127.0.0.1:47520", "--size", "640x360", "--pattern", "typing",
                        "--fps", "60", "--seconds", "3", "--json"});
    std::vector<std::string> statuses;
    bool windowShown = false;
    // The first "listening" was consumed above, so the loop ends at the second, which follows the
    // sender's departure.
    while (statuses.empty() || statuses.back() != "listening") {
        const auto line = receiver.readLine(30s);
        ASSERT_TRUE(line) << receiver.errors();
        const json parsed = json::parse(*line);
        if (parsed.contains("status")) {
            statuses.push_back(parsed["status"].get<std::string>());
        }
        // A quarter of the sender's size while it is shown.
        windowShown = windowShown ||
                      (statuses.size() == 1 && statuses.back() == "showing" &&
                       windowNamed(desktop.displayName(), "Orvane Loopback") == std::pair<int, int>{160, 90});
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"showing", "listening"}));
    EXPECT_TRUE(windowShown);
    ASSERT_EQ(sender.wait(30s), 0) << sender.errors();
    // The sender heard the receiver's reports.
    double presented = 0;
    // The largest figure counts because single lines may hold 0. Interval lines have the fields at
    // the top, the last one under "summary".
    for (const std::string& line : sender.outputLines()) {
        const json figures = json::parse(line);
        const json& snapshot = figures.contains("summary") ? figures["summary"] : figures;
        presented = std::max(presented, snapshot.value("displayPresentedFPS", 0.0));
    }
    EXPECT_GT(presented, 0);

    receiver.signal(SIGTERM);
    // Status 0 shows that the tool handled the signal: a child killed by SIGTERM would give 128 +
    // 15 = 143.
    ASSERT_EQ(receiver.wait(30s), 0) << receiver.errors();
    // The private desktop still runs here, so 0 × 0 means that the window is gone.
    EXPECT_EQ(windowNamed(desktop.displayName(), "Orvane Loopback"), (std::pair<int, int>{0, 0}));
    std::filesystem::remove_all(config);
}

} // namespace
} // namespace orvane::tools

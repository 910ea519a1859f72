// orvane-link sending a real virtual display: a private headless X server the tool starts, a
// RandR monitor beside the desktop of a private Xvfb, or an output of a private Xorg with the
// dummy driver. The test draws on the display while the tool streams it to a receiver.

#include "ToolProcess.h"
#include "fakes/TestFiles.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Error.h"
#include "support/TestDesktop.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using support::TestDesktop;

// Every tool run reads its settings from an empty private store, never the user's.
class VirtualDisplayToolTest : public ::testing::Test {
protected:
    // The environment set here is inherited by each tool the test starts, so it has to be in place
    // before the first ToolProcess.
    void SetUp() override {
        config_ = fakes::freshFolder("orvane-vd-tool");
        ::setenv("ORVANE_CONFIG_HOME", config_.c_str(), 1);
        // Not a Wayland session, whatever the machine's is: mutter is passed over.
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XDG_SESSION_TYPE");
    }
    void TearDown() override { std::filesystem::remove_all(config_); }

    // The tools started from now on see `desktop` as $DISPLAY, with its cookie.
    static void useDesktop(const TestDesktop& desktop) {
        ::setenv("DISPLAY", desktop.displayName().c_str(), 1);
        ::setenv("XAUTHORITY", desktop.authorityFile().c_str(), 1);
    }

    // The application's user defaults, as the tool reads them.
    void writeDefaults(const std::string& json) { std::ofstream(config_ / "defaults.json") << json; }

    // Removed in TearDown, which runs after the test's own locals are destroyed and so after its
    // tools have ended.
    std::filesystem::path config_;
};

// Throws on a line that is not JSON, which makes stray text on stdout fail the test. Called after
// wait(), when the output is complete.
std::vector<json> jsonLines(ToolProcess& process) {
    std::vector<json> result;
    for (const std::string& line : process.outputLines()) {
        result.push_back(json::parse(line));
    }
    return result;
}

// Waits until the tool's stderr matches `pattern`; the match's groups, or none in time.
std::optional<std::vector<std::string>> waitForNote(ToolProcess& tool, const std::regex& pattern,
                                                    std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        // The whole text collected so far is searched each time, so a note printed before the call
        // is found too.
        const std::string errors = tool.errors();
        std::smatch match;
        if (std::regex_search(errors, match, pattern)) {
            // Element 0 is the whole match and the groups follow from 1. They are copied because
            // the match points into `errors`, which ends with this round.
            return std::vector<std::string>(match.begin(), match.end());
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// A receiver on a free port with the memory sink.
struct Receiver {
    Receiver()
        : process({"receive", "--listen", "127.0.0.1:0", "--json", "--seconds", "60"}) {
        // Port 0 lets the system choose, so the address is known from the first line alone.
        // Without that line `address` stays empty, which the callers check.
        if (const auto first = process.readLine(20s)) {
            address = json::parse(*first).at("listening").get<std::string>();
        } else {
            ADD_FAILURE() << "the receiver printed no first line; stderr: " << process.errors();
        }
    }
    // Ends it and returns its summary.
    json summary() {
        // SIGTERM ends the 60 s run early, and status 0 is expected because the receiver still has
        // to print its summary as its last line.
        process.signal(SIGTERM);
        EXPECT_EQ(process.wait(30s), 0) << process.errors();
        const std::vector<json> lines = jsonLines(process);
        if (lines.empty() || !lines.back().contains("summary")) {
            ADD_FAILURE() << "no summary: " << process.output();
            // An empty object lets the caller go on: its lookups with a default then fail as plain
            // expectations instead of throwing.
            return json::object();
        }
        return lines.back()["summary"];
    }
    ToolProcess process;
    std::string address;
};

// Squares of changing colours all over a 640×480 area whose left edge is at `left`.
void drawFor(TestDesktop& desktop, int left, std::chrono::milliseconds duration) {
    // The window fills the display under test, so what is drawn falls on the area that is sent.
    const auto window = desktop.createWindow(left, 0, 640, 480, 0x202020);
    const auto until = std::chrono::steady_clock::now() + duration;
    for (std::uint32_t i = 0; std::chrono::steady_clock::now() < until; ++i) {
        // The squares stay inside the window: x is at most 599 + 40 = 639 and y at most 439 + 40 =
        // 479. The steps of 47 and 31 move each one away from the last, so the changes are small
        // and scattered.
        desktop.fill(window, static_cast<int>(i * 47 % 600), static_cast<int>(i * 31 % 440), 40, 40,
                     0x40A000u + i * 0x0B0503u);
        // At 40 ms a square, 1200 ms of drawing gives about 30 changes, well within the 2 s for
        // which the sender runs.
        std::this_thread::sleep_for(40ms);
    }
}

// How the display came about, which decides how the test finds it, whether the pointer may enter
// and what must be gone afterwards.
enum class Made { headless, monitor, output };

// Sends a 640×480 display made with `option` (on `desktop`, or with no $DISPLAY) to a receiver
// while drawing on it, and checks what travelled and that the display is released afterwards.
void checkTheDrawnDisplayTravels(const std::string& option, TestDesktop* desktop, Made made) {
    // Declared before the sender, so that on an early return the sender is destroyed first and the
    // receiver after it.
    Receiver receiver;
    ASSERT_FALSE(receiver.address.empty());
    ToolProcess sender({"send", "--connect", receiver.address, "--virtual-display", option, "--size",
                        "640x480", "--seconds", "2", "--json"});

    std::string displayName, authorityFile;
    if (made == Made::headless) {
        // The tool picks the display number and cookie file itself, so its note on stderr is the
        // way to learn them.
        const auto note = waitForNote(sender, std::regex(R"(DISPLAY=(:\d+) XAUTHORITY=(\S+))"));
        ASSERT_TRUE(note) << sender.errors();
        displayName = (*note)[1];
        authorityFile = (*note)[2];
        EXPECT_NE(sender.errors().find("virtual display \"Orvane\" 640 × 480 · 120 Hz"), std::string::npos)
            << sender.errors();
        // Connects as an ordinary client with the cookie from the note. It goes out of scope with
        // this block, before the sender is waited for.
        TestDesktop client(displayName, authorityFile);
        int width = 0, height = 0;
        client.screenSize(width, height);
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
        drawFor(client, 0, 1200ms);
    } else {
        // The output's name is a group of its own in the pattern, which shifts the ones after it:
        // display, x and y are groups 2, 3 and 4 for an output, but 1, 2 and 3 for a monitor.
        const std::string kind = made == Made::output ? R"(output (DUMMY\d+))" : "a monitor";
        const auto note =
            waitForNote(sender, std::regex("is " + kind + R"( of DISPLAY=(\S+) at \+(\d+)\+(\d+))"));
        ASSERT_TRUE(note) << sender.errors();
        const std::size_t at = made == Made::output ? 2 : 1;
        EXPECT_EQ((*note)[at], desktop->displayName());
        const int left = std::stoi((*note)[at + 1]);
        // The desktop is 1280 wide, so the new display begins just past its right edge.
        EXPECT_EQ(left, 1280) << "right of the desktop's own monitor";
        EXPECT_EQ((*note)[at + 2], "0");
        // The server lets the pointer in only where a CRTC scans out.
        desktop->movePointer(left + 300, 200);
        if (made == Made::output) {
            // The pointer arrives where it was sent, at 1280 + 300 = 1580.
            EXPECT_EQ(desktop->pointer(), std::make_pair(left + 300, 200));
        } else {
            // A monitor without a CRTC does not let it in, so it stays left of 1280.
            EXPECT_LT(desktop->pointer().first, left);
        }
        drawFor(*desktop, left, 1200ms);
    }

    // Status 0 comes from the sender's own time limit of 2 s; the figures are read afterwards,
    // when its output is complete.
    ASSERT_EQ(sender.wait(30s), 0) << sender.errors();
    const std::vector<json> lines = jsonLines(sender);
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(lines.back().contains("summary")) << sender.output();
    const json summary = lines.back()["summary"];
    const std::int64_t sent = summary["sentFrames"].get<std::int64_t>();
    // The first whole frame and then the drawn changes (a still display would send one frame).
    EXPECT_GE(sent, 5) << summary.dump();
    // Captured frames may exceed the sent ones, as a newer frame can supersede one that still
    // waits.
    EXPECT_GE(summary["capturedFrames"].get<std::int64_t>(), sent);
    EXPECT_LT(summary["fullFrames"].get<std::int64_t>(), sent) << "the changes travel as small areas";
    EXPECT_GT(summary["latencyP50"].get<double>(), 0) << summary.dump();
    // A median above the maximum would mean that the two were taken over different frames.
    EXPECT_GE(summary["latencyMax"].get<double>(), summary["latencyP50"].get<double>());

    const json received = receiver.summary();
    // Every frame sent must have been received and presented. The default of -1 makes a missing
    // member fail, as no count can match it.
    EXPECT_EQ(received.value("receivedFrames", -1), sent) << received.dump();
    EXPECT_EQ(received.value("presentedFrames", -1), sent) << received.dump();

    // Released on exit: the private server is gone, or the monitor, its output and its space are.
    if (made == Made::headless) {
        // The connection must be refused now, with the very name and cookie that worked while the
        // sender ran.
        EXPECT_THROW(platform::x11::X11Connection(displayName, authorityFile), platform::x11::X11Error);
        EXPECT_NE(::access(authorityFile.c_str(), F_OK), 0) << "its cookie file is left behind";
    } else {
        for (const auto& monitor : desktop->monitors()) {
            EXPECT_NE(monitor.name, "Orvane");
        }
        // The outputs that belong to the desktop itself are DUMMY0 on Xorg and "screen" on the
        // other server. They must still be on, and any other must be off again.
        for (const auto& output : desktop->outputs()) {
            EXPECT_EQ(output.enabled, output.name == "DUMMY0" || output.name == "screen") << output.name;
        }
        // Modes stay in a server's list until they are deleted, so the ones made for the display
        // are looked for by their prefix.
        for (const auto& mode : desktop->modeNames()) {
            EXPECT_NE(mode.rfind("Orvane_", 0), 0u) << mode;
        }
        // The display lay to the right of the desktop, so the screen had to grow for it; the old
        // size shows that this was undone.
        int width = 0, height = 0;
        desktop->screenSize(width, height);
        EXPECT_EQ(width, 1280);
        EXPECT_EQ(height, 720);
    }
}

// The headless run gets no desktop, as the tool starts its own server. The traces name the
// backend, because both runs share the same checks.
TEST_F(VirtualDisplayToolTest, TheDrawnDisplayTravelsFrameForFrameAndIsReleasedAfterwards) {
    {
        SCOPED_TRACE("headless");
        checkTheDrawnDisplayTravels("headless", nullptr, Made::headless);
    }
    {
        SCOPED_TRACE("randr");
        TestDesktop desktop(1280, 720);
        // Comes before the sender starts, which takes $DISPLAY from the environment.
        useDesktop(desktop);
        checkTheDrawnDisplayTravels("randr", &desktop, Made::monitor);
    }
}

TEST_F(VirtualDisplayToolTest, OnAServerWithAFreeCrtcAutoSendsAnOutputThePointerCanEnter) {
    ORVANE_REQUIRE_XORG_DUMMY();
    // This server has outputs beyond the desktop's own, so "auto" can settle on a real output
    // instead of a monitor.
    TestDesktop desktop(1280, 720, TestDesktop::Server::xorgDummy);
    useDesktop(desktop);
    checkTheDrawnDisplayTravels("auto", &desktop, Made::output);
}

TEST_F(VirtualDisplayToolTest, TheToolSaysWhichBackendItChoseAndWhy) {
    // Stays empty where the Xorg dummy server cannot be had. The case that needs it is then left
    // out, except under CI, where its absence is a failure.
    std::unique_ptr<TestDesktop> withOutputs;
    if (const auto why = TestDesktop::xorgDummyUnavailable()) {
        if (support::runsUnderCI()) {
            FAIL() << *why;
        }
    } else {
        withOutputs = std::make_unique<TestDesktop>(1280, 720, TestDesktop::Server::xorgDummy);
    }
    TestDesktop plain(1280, 720);
    // Part of the expected note. It holds because SetUp clears both variables it mentions.
    const std::string notWayland =
        "mutter unavailable: not a Wayland session (no WAYLAND_DISPLAY, XDG_SESSION_TYPE is not wayland)";
    // `backend` is compared with a whole line of stderr, `made` with a fragment of the line that
    // describes the display.
    struct Case {
        const char* name;
        TestDesktop* desktop;
        std::string defaults; // the user-defaults file's JSON
        std::vector<std::string> options;
        std::string backend; // the note's start
        std::string made;    // in the description of the display
    };
    // The order of precedence is the option, then the user default, then "auto". The second case
    // asks for an output where none is free: the backend keeps that name, yet the display is made
    // as a monitor.
    std::vector<Case> cases = {
        {"auto on a plain X server",
         &plain,
         "{}",
         {"--virtual-display", "auto"},
         "virtual display backend: randr (the first that can be had here; " + notWayland +
             "; output unavailable: no output of the X server " + plain.displayName() + " has a free CRTC)",
         "is a monitor of DISPLAY=" + plain.displayName() +
             " at +1280+0; move windows there to send them (the "
             "pointer cannot enter it)"},
        {"output asked for where no CRTC is free",
         &plain,
         "{}",
         {"--virtual-display", "output"},
         "virtual display backend: output (named by --virtual-display, though it reports: no output of the X "
         "server " +
             plain.displayName() + " has a free CRTC)",
         "is a monitor of DISPLAY=" + plain.displayName()},
        {"the source alone is auto",
         &plain,
         "{\"virtualDisplayBackend\": \"headless\"}",
         {"--source", "virtual-display"},
         "virtual display backend: headless (named by the user default \"virtualDisplayBackend\")",
         "on a private X server"},
        {"the option wins over the user default",
         &plain,
         "{\"virtualDisplayBackend\": \"headless\"}",
         {"--virtual-display", "randr"},
         "virtual display backend: randr (named by --virtual-display)",
         "is a monitor of DISPLAY="},
    };
    // Added at run time because the expected text needs this server's display name.
    if (withOutputs) {
        cases.push_back(
            {"auto on a server with free CRTCs",
             withOutputs.get(),
             "{}",
             {"--virtual-display", "auto"},
             "virtual display backend: output (the first that can be had here; " + notWayland + ")",
             "is output DUMMY1 of DISPLAY=" + withOutputs->displayName() +
                 " at +1280+0; the pointer and windows can enter it"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useDesktop(*c.desktop);
        // Replaces the file of the case before, so a default set there does not leak into this
        // one.
        writeDefaults(c.defaults);
        // The display is made before connecting; nothing listens on the discard port.
        std::vector<std::string> arguments{"send", "--connect", "127.0.0.1:9", "--size", "320x240"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ToolProcess sender(arguments);
        // The failed connection gives status 1, and by then the notes on the backend and the
        // display are already written.
        EXPECT_EQ(sender.wait(30s), 1) << sender.errors();
        const std::string errors = sender.errors();
        // The prefix and the newline pin the note down from start to end, so an additional reason
        // in it would fail the test.
        EXPECT_NE(errors.find("orvane-link: " + c.backend + "\n"), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.made), std::string::npos) << errors;
        // Reading the desktop after the tool has exited shows that the display was released on the
        // error path too.
        for (const auto& output : c.desktop->outputs()) {
            EXPECT_EQ(output.enabled, output.name == "DUMMY0" || output.name == "screen") << output.name;
        }
        int width = 0, height = 0;
        c.desktop->screenSize(width, height);
        EXPECT_EQ(width, 1280) << "released when the connection failed";
    }
}

TEST_F(VirtualDisplayToolTest, AMonitorRemovedBySomeoneElseEndsTheSenderWithAnError) {
    TestDesktop desktop(1280, 720);
    useDesktop(desktop);
    Receiver receiver;
    ASSERT_FALSE(receiver.address.empty());
    ToolProcess sender({"send", "--connect", receiver.address, "--virtual-display", "randr", "--size",
                        "320x240", "--seconds", "60", "--json"});
    // A line of statistics shows that the stream is running, and so that the monitor exists and
    // can be deleted.
    ASSERT_TRUE(sender.readLine(20s)) << "no statistics while streaming: " << sender.errors();
    desktop.deleteMonitor("Orvane");
    // The sender was told to run for 60 s, so ending within 20 s with status 1 is the answer to
    // the removal.
    ASSERT_EQ(sender.wait(20s), 1) << sender.errors();
    const std::string errors = sender.errors();
    // Either message will do. The leading newline requires it to start a line of its own.
    EXPECT_TRUE(errors.find("\nThe virtual display ended\n") != std::string::npos ||
                errors.find("\nCapture stopped: ") != std::string::npos)
        << errors;
    const std::vector<json> lines = jsonLines(sender);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().contains("summary")) << "what was streamed is still summed up";
}

TEST_F(VirtualDisplayToolTest, AnUnfitServerOrMalformedOptionsAreRefusedBeforeConnecting) {
    TestDesktop desktop(1280, 720);
    // A path inside the fresh folder that is never created, so the tool finds no cookie there.
    const std::string noCookies = (config_ / "no-cookies").string();
    struct Case {
        const char* name;
        std::optional<std::string> display; // none: unset
        std::string authority;
        std::vector<std::string> options;
        int status;
        std::string error;
    };
    // Status 2 stands for options that are malformed or do not go together, 1 for a request that
    // is well formed but cannot be met here. Each case expects its own message, so a refusal for
    // another reason does not pass.
    const Case cases[] = {
        {"no display",
         std::nullopt,
         noCookies,
         {"--virtual-display", "randr", "--size", "640x480"},
         1,
         "--virtual-display randr needs $DISPLAY"},
        {"unreachable display",
         ":65000",
         noCookies,
         {"--virtual-display", "randr", "--size", "640x480"},
         1,
         "--virtual-display randr cannot reach $DISPLAY (:65000)"},
        {"a display without its cookie",
         desktop.displayName(),
         noCookies,
         {"--virtual-display", "randr", "--size", "640x480"},
         1,
         "cannot reach $DISPLAY"},
        {"too wide for the screen",
         desktop.displayName(),
         desktop.authorityFile(),
         {"--virtual-display", "randr", "--size", "8000x480"},
         1,
         "Could not make the randr virtual display of 8000×480: "},
        {"unknown kind",
         desktop.displayName(),
         desktop.authorityFile(),
         {"--virtual-display", "wobbly", "--size", "640x480"},
         2,
         "Option --virtual-display needs auto, mutter, output, randr or headless, not \"wobbly\""},
        {"mutter without a session bus",
         desktop.displayName(),
         desktop.authorityFile(),
         {"--virtual-display", "mutter", "--size", "640x480"},
         1,
         "Cannot reach the D-Bus session bus"},
        {"no size",
         desktop.displayName(),
         desktop.authorityFile(),
         {"--virtual-display", "headless"},
         2,
         "needs --size"},
        {"a frame rate",
         desktop.displayName(),
         desktop.authorityFile(),
         {"--virtual-display", "headless", "--size", "640x480", "--fps", "30"},
         2,
         "--fps belongs to the synthetic source"},
        {"a pattern",
         desktop.displayName(),
         desktop.authorityFile(),
         {"--virtual-display", "headless", "--size", "640x480", "--pattern", "full"},
         2,
         "--pattern belongs to the synthetic source"},
    };
    // No session bus, whatever the machine running the tests has: mutter cannot be reached.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-bus", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Variables set for one case last into the next, so the display is set or cleared every
        // time and the authority is written along with it.
        if (c.display) {
            ::setenv("DISPLAY", c.display->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
        ::setenv("XAUTHORITY", c.authority.c_str(), 1);
        // Nothing listens on the discard port: reaching the connection would fail differently.
        std::vector<std::string> arguments{"send", "--connect", "127.0.0.1:9"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ToolProcess sender(arguments);
        EXPECT_EQ(sender.wait(20s), c.status) << sender.errors();
        EXPECT_NE(sender.errors().find(c.error), std::string::npos) << sender.errors();
        // Stdout is reserved for results, so a refusal must leave it empty and speak on stderr
        // alone.
        EXPECT_EQ(sender.output(), "");
    }
    // A refused display leaves the desktop as it was.
    for (const auto& monitor : desktop.monitors()) {
        EXPECT_NE(monitor.name, "Orvane");
    }
    // The request for 8000 pixels must not leave a widened screen behind.
    int width = 0, height = 0;
    desktop.screenSize(width, height);
    EXPECT_EQ(width, 1280);
}

TEST_F(VirtualDisplayToolTest, HelpNamesTheSource) {
    ToolProcess help({"send", "--help"});
    ASSERT_EQ(help.wait(20s), 0);
    // The kinds appear in the same order as in the message for an unknown kind; a new backend has
    // to be named in both.
    EXPECT_NE(help.output().find("--virtual-display auto|mutter|output|randr|headless"), std::string::npos)
        << help.output();
}

} // namespace
} // namespace orvane::tools

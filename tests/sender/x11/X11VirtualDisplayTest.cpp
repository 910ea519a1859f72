/*
 * Runs virtual displays against real X servers in two forms: a monitor added beside an existing
 * desktop, and a private server whose screen is the display itself. A test hands a platform to
 * VirtualDisplay::create and then looks at the result through a separate client, TestDesktop, so
 * that the server's state is checked and not just the display's own account of it. Terminations
 * counts the endings nobody asked for, and the captured log shows what was reported. Endings
 * arrive asynchronously, hence the waits with eventually. The last tests draw on a display and
 * read from the audit how many changed tiles went unannounced.
 */
#include "DisplayTesting.h"
#include "FrameCollector.h"
#include "fakes/Eventually.h"
#include "fakes/LiveThreads.h"
#include "platform/CapturingLogSink.h"
#include "platform/SerialQueue.h"
#include "platform/x11/X11Error.h"
#include "platform/x11/XServerProcess.h"
#include "sender/DirtyRectAuditor.h"
#include "sender/ScreenCapturer.h"
#include "sender/VirtualDisplay.h"
#include "sender/VirtualDisplayError.h"
#include "sender/x11/HeadlessDisplayPlatform.h"
#include "sender/x11/RandRMonitorDisplayPlatform.h"
#include "sender/x11/X11CapturePlatform.h"
#include "sender/x11/X11DisplayBackend.h"
#include "support/TestDesktop.h"

#include <atomic>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvane::sender::x11 {
namespace {

using namespace std::chrono_literals;
using link::PanelGeometry;
using sender::DisplayShape;
using sender::VirtualDisplay;
using support::TestDesktop;
using testing::AuditedCapture;
using testing::drawScenes;
using testing::FrameCollector;
using testing::monitorNamed;
using testing::smallPanel;
using testing::Terminations;

// The panel is 320 points wide and twice that in pixels, so the screen grows from 1280 to 1920
// pixels. Its height becomes the larger of the desktop's 720 and the panel's: 720 for panels of
// 500 and 480 pixels, 1000 for the tall one. Releasing the display has to undo both.
TEST(RandRMonitorDisplay, AddsAMonitorRightOfTheDesktopAndGivesTheSpaceBack) {
    struct Case {
        DisplayShape shape;
        link::PanelGeometry panel;
        // The expected millimetres shrink with the visible height: 500 pixels stand for 125 mm, so
        // the 480 left below the notch stand for 125 × 480 / 500 = 120 mm. The width loses nothing
        // to the notch and stays at 160 mm.
        int pixelWidth, pixelHeight, screenHeight, mmHeight;
    };
    link::PanelGeometry tall = smallPanel;
    tall.height = 500;
    tall.heightMillimeters = 250;
    const Case cases[] = {
        {DisplayShape::fullPanel, smallPanel, 640, 500, 720, 125},
        {DisplayShape::belowNotch, smallPanel, 640, 480, 720, 120},
        {DisplayShape::fullPanel, tall, 640, 1000, 1000,
         250}, // taller than the desktop: the screen grows down too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixelHeight);
        // Installed anew for each case and before the display exists, so the search for error
        // entries further down covers this display from its creation on and no earlier case.
        auto log = platform::CapturingLogSink::install();
        TestDesktop desktop(1280, 720);
        auto platform =
            std::make_shared<RandRMonitorDisplayPlatform>(desktop.displayName(), desktop.authorityFile());
        Terminations terminations;
        auto display = VirtualDisplay::create(platform, c.panel, c.shape, terminations.handler());
        // The display's ID is the atom of its monitor's name. Atoms belong to the server and not
        // to a client, so the test's own connection gets the same number for the same name.
        EXPECT_EQ(display->displayID(), desktop.atom("Orvane"));
        EXPECT_EQ(display->connection().name, desktop.displayName());
        const auto monitor = monitorNamed(desktop, "Orvane");
        ASSERT_TRUE(monitor);
        EXPECT_EQ(monitor->x, 1280);
        EXPECT_EQ(monitor->y, 0);
        EXPECT_EQ(monitor->width, c.pixelWidth);
        EXPECT_EQ(monitor->height, c.pixelHeight);
        EXPECT_EQ(monitor->widthMillimeters, 160);
        EXPECT_EQ(monitor->heightMillimeters, c.mmHeight);
        int width = 0, height = 0;
        desktop.screenSize(width, height);
        EXPECT_EQ(width, 1280 + c.pixelWidth);
        EXPECT_EQ(height, c.screenHeight);
        EXPECT_TRUE(monitorNamed(desktop, "screen")) << "the desktop's own monitor stays";

        display->applyMode();
        // Modes are named in points, half the pixels: 500 pixels give 320×250 and 480 give
        // 320×240. The log writes the size without spaces around the sign, the mode description
        // writes it with them.
        const std::string points = "320×" + std::to_string(c.pixelHeight / 2);
        EXPECT_TRUE(log->contains(platform::LogCategory::display, platform::LogLevel::info,
                                  "HiDPI modes offered for display " + std::to_string(display->displayID()) +
                                      ": " + points + "@120, " + points + "@60"));
        EXPECT_EQ(display->modeDescription(),
                  "320 × " + std::to_string(c.pixelHeight / 2) + " HiDPI · 120 Hz");
        for (const auto& e : log->entries()) {
            EXPECT_NE(e.level, platform::LogLevel::error) << e.message;
        }

        // The display goes while the desktop's server still runs, so the monitor list and the
        // screen size can be read afterwards to see that the space came back.
        display.reset();
        EXPECT_FALSE(monitorNamed(desktop, "Orvane"));
        desktop.screenSize(width, height);
        EXPECT_EQ(width, 1280);
        EXPECT_EQ(height, 720);
        // Terminations run on the display's queue, which ended with it: none can come later.
        EXPECT_EQ(fakes::liveThreadsNamed(platform::SerialQueue::threadNameFor(
                      platform::SerialQueue::bundleLabel(".virtual-display"))),
                  0);
        EXPECT_EQ(terminations.count, 0) << "a release is not a termination";
    }
}

// The mode is set on the platform, past the display object, and the display's description must
// still follow. A display that merely remembered the mode it last applied would fail here.
TEST(RandRMonitorDisplay, SwitchingModeResizesTheMonitor) {
    TestDesktop desktop;
    auto platform =
        std::make_shared<RandRMonitorDisplayPlatform>(desktop.displayName(), desktop.authorityFile());
    auto display = VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, nullptr);
    const auto modes = platform->allModes(display->displayID());
    ASSERT_EQ(modes.size(), 4u); // HiDPI and low resolution, at 120 and 60 Hz
    // Width and rate together single out one mode of the four: 320 pixels rules out the two HiDPI
    // modes, which are 640 wide, and 60 Hz rules out the faster of the two that remain.
    const auto lowResolution = std::find_if(modes.begin(), modes.end(), [](const sender::DisplayMode& m) {
        return m.pixelWidth == 320 && m.refreshRate == 60.0;
    });
    ASSERT_NE(lowResolution, modes.end());
    // Zero is the success value of setMode. The monitor is then read back from the server, which
    // has to show the new size as soon as the call returns, since nothing waits here.
    EXPECT_EQ(platform->setMode(display->displayID(), *lowResolution), 0);
    EXPECT_EQ(monitorNamed(desktop, "Orvane")->width, 320);
    EXPECT_EQ(monitorNamed(desktop, "Orvane")->height, 250);
    EXPECT_EQ(display->modeDescription(), "320 × 250 · 60 Hz");
    display->applyMode(); // back to the HiDPI mode
    EXPECT_EQ(monitorNamed(desktop, "Orvane")->width, 640);
    EXPECT_EQ(display->modeDescription(), "320 × 250 HiDPI · 120 Hz");
}

// A refused display must leave the desktop as it was: no monitor of that name, and a width of 1280
// instead of the 1280 + 8000 = 9280 that would have been needed.
TEST(RandRMonitorDisplay, AScreenThatCannotGrowRefusesTheDisplay) {
    auto log = platform::CapturingLogSink::install();
    TestDesktop desktop;
    auto platform =
        std::make_shared<RandRMonitorDisplayPlatform>(desktop.displayName(), desktop.authorityFile());
    link::PanelGeometry huge = smallPanel;
    huge.width = 4000; // 8000 pixels beside the desktop's 1280: wider than the server's 8192
    try {
        VirtualDisplay::create(platform, huge, DisplayShape::fullPanel, nullptr);
        FAIL() << "create succeeded";
    } catch (const sender::VirtualDisplayError& error) {
        EXPECT_EQ(error.code(), sender::VirtualDisplayError::Code::creationFailed);
    }
    EXPECT_FALSE(monitorNamed(desktop, "Orvane"));
    int width = 0, height = 0;
    desktop.screenSize(width, height);
    EXPECT_EQ(width, 1280);
    bool logged = false;
    for (const auto& e : log->entries()) {
        // Only the start of the message is compared, because the reason after the colon comes from
        // the failure itself. rfind with position 0 tries no later position, which makes it a
        // starts-with test.
        logged =
            logged || (e.level == platform::LogLevel::error && e.category == platform::LogCategory::display &&
                       e.message.rfind("Could not add the virtual display's monitor: ", 0) == 0);
    }
    EXPECT_TRUE(logged);
}

TEST(RandRMonitorDisplay, RemovalBySomeoneElseIsATermination) {
    auto log = platform::CapturingLogSink::install();
    TestDesktop desktop;
    auto platform =
        std::make_shared<RandRMonitorDisplayPlatform>(desktop.displayName(), desktop.authorityFile());
    Terminations terminations;
    auto display =
        VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, terminations.handler());
    // The monitor is deleted through the desktop's own connection, so the platform can learn of it
    // only from the server. That takes a moment, hence the wait.
    desktop.deleteMonitor("Orvane");
    ASSERT_TRUE(fakes::eventually([&] { return terminations.count == 1; }));
    EXPECT_TRUE(log->contains(platform::LogCategory::display, platform::LogLevel::error,
                              "The display server terminated the virtual display"));
    // By now the monitor is already gone, so the release finds nothing to give back. It must not
    // report the same ending a second time.
    display.reset();
    EXPECT_EQ(terminations.count, 1);
}

TEST(RandRMonitorDisplay, TheServerGoingAwayIsATermination) {
    TestDesktop desktop;
    auto platform =
        std::make_shared<RandRMonitorDisplayPlatform>(desktop.displayName(), desktop.authorityFile());
    Terminations terminations;
    auto display =
        VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, terminations.handler());
    ::kill(desktop.server().pid(), SIGKILL);
    // SIGKILL leaves the server no chance to tell its clients anything, so the loss has to be
    // noticed from the broken connection.
    ASSERT_TRUE(fakes::eventually([&] { return terminations.count == 1; }));
    display.reset(); // releasing after the server is gone does not fail
    EXPECT_EQ(terminations.count, 1);
}

// The process at the other end of a connection to the server.
pid_t serverPid(const sender::DisplayConnection& connection) {
    // A connection is opened just for the question, with the cookie of the display, since a
    // private server turns away clients without one.
    platform::x11::X11Connection client(connection.name, connection.authorityFile);
    ucred peer{};
    socklen_t size = sizeof peer;
    // For a Unix domain socket the kernel records who is at the other end, so the process ID is
    // known without asking the server. The result is 0 when the kernel gives no answer.
    if (::getsockopt(client.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return 0;
    }
    return peer.pid;
}

// Without a desktop beside it the screen is exactly the panel: 640 pixels wide and, below the
// notch, 480 high. The single monitor covers all of it, so client coordinates start at 0 and not
// at 1280 as with an added monitor.
TEST(HeadlessDisplay, RunsAPrivateServerShapedAfterThePanel) {
    auto log = platform::CapturingLogSink::install();
    auto platform = std::make_shared<HeadlessDisplayPlatform>();
    Terminations terminations;
    auto display =
        VirtualDisplay::create(platform, smallPanel, DisplayShape::belowNotch, terminations.handler());
    const auto connection = display->connection();
    // A name that begins with the colon has no host part, which means a server on this machine.
    ASSERT_EQ(connection.name.rfind(':', 0), 0u) << connection.name;
    EXPECT_EQ(::access(connection.authorityFile.c_str(), R_OK), 0);
    // The same server is tried once without the cookie file and has to refuse. The client below,
    // which passes the file, shows that the cookie is what makes the difference.
    EXPECT_THROW(platform::x11::X11Connection(connection.name), platform::x11::X11Error)
        << "the server admits clients without its cookie";

    // Given a name and a cookie file, TestDesktop joins the running server as one more client.
    TestDesktop client(connection.name, connection.authorityFile);
    int width = 0, height = 0;
    client.screenSize(width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    const auto monitors = client.monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].name, "Orvane");
    EXPECT_EQ(monitors[0].width, 640);
    EXPECT_EQ(monitors[0].height, 480);
    EXPECT_EQ(monitors[0].widthMillimeters, 160);
    EXPECT_EQ(monitors[0].heightMillimeters, 120);
    EXPECT_EQ(display->displayID(), client.atom("Orvane"));

    const auto edid = client.outputProperty("EDID");
    ASSERT_EQ(edid.size(), 128u);
    EXPECT_EQ(edid[0], 0x00);
    EXPECT_EQ(edid[1], 0xFF);
    EXPECT_EQ(edid[8], 0x4F);
    EXPECT_EQ(edid[9], 0x52);
    EXPECT_EQ(edid[10], 0x4E);
    EXPECT_EQ(edid[11], 0x56);
    EXPECT_EQ(edid[12], 1);
    // An EDID block is valid only if its bytes add up to a multiple of 256. The sum of 128 bytes
    // is at most 128 × 255 = 32640, so it cannot overflow here.
    unsigned sum = 0;
    for (auto b : edid) {
        sum += b;
    }
    EXPECT_EQ(sum % 256, 0u);
    // The range from 77 up to but not including 83 covers six bytes, the length of the monitor's
    // name.
    EXPECT_EQ(std::string(edid.begin() + 77, edid.begin() + 83), "Orvane");

    display->applyMode();
    EXPECT_EQ(display->modeDescription(), "320 × 240 HiDPI · 120 Hz");
    for (const auto& e : log->entries()) {
        EXPECT_NE(e.level, platform::LogLevel::error) << e.message;
    }
}

// The programs on a private server outlive its displays: a stop, a start and a smaller display
// keep the server, its number and its cookie; only the platform's end ends it.
TEST(HeadlessDisplay, TheServerAndItsProgramsOutliveTheDisplaysOnIt) {
    auto platform = std::make_shared<HeadlessDisplayPlatform>();
    Terminations terminations;
    auto display =
        VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, terminations.handler());
    // Copied, because the display it came from is released below while the name, the cookie file
    // and the comparison are still needed.
    const auto first = display->connection();
    EXPECT_TRUE(first.separate);
    const pid_t pid = serverPid(first);
    // Signal 0 sent to process 0 would address the test's own process group and succeed, so a
    // failed lookup has to stop the test before the checks with kill.
    ASSERT_GT(pid, 0);
    // This connection stays open across the release and the next display. Had the server been
    // restarted in between, the later monitor queries through it would fail.
    TestDesktop program(first.name, first.authorityFile); // a client the user started there
    display.reset();
    // Signal 0 delivers nothing and only asks whether the process exists. The monitor goes with
    // the display, the server stays with the platform.
    EXPECT_EQ(::kill(pid, 0), 0) << "the server ended with its display";
    EXPECT_FALSE(monitorNamed(program, "Orvane").has_value()) << "the released display's monitor stays";

    // Below the notch: 640 × 480 on the server started at 640 × 500.
    display = VirtualDisplay::create(platform, smallPanel, DisplayShape::belowNotch, terminations.handler());
    // Equality of the whole connection means that programs started earlier need no new address or
    // cookie. The reuse works because 480 rows fit on a screen started with 500.
    EXPECT_EQ(display->connection(), first);
    const auto monitor = monitorNamed(program, "Orvane");
    ASSERT_TRUE(monitor.has_value()) << "the program no longer reaches the server";
    EXPECT_EQ(monitor->width, 640);
    EXPECT_EQ(monitor->height, 480);
    display->applyMode();
    EXPECT_EQ(display->modeDescription(), "320 × 240 HiDPI · 120 Hz");

    display.reset();
    platform.reset();
    // A process that has exited but was not waited for still answers signal 0. This check
    // therefore needs the platform to have both ended the server and collected its exit status
    // before its destructor returned.
    EXPECT_NE(::kill(pid, 0), 0) << "the server outlives its platform";
    EXPECT_NE(::access(first.authorityFile.c_str(), F_OK), 0) << "its cookie file is left behind";
    EXPECT_EQ(terminations.count, 0);
}

// Xvfb cannot grow: a larger display, or one after the server ended, gets a server of its own,
// and the log says what happened to the programs.
TEST(HeadlessDisplay, ALargerDisplayOrAnEndedServerGetsANewServer) {
    auto log = platform::CapturingLogSink::install();
    auto platform = std::make_shared<HeadlessDisplayPlatform>();
    Terminations terminations;
    auto display =
        VirtualDisplay::create(platform, smallPanel, DisplayShape::belowNotch, terminations.handler());
    const auto small = display->connection();
    const pid_t smallPid = serverPid(small);
    display.reset();
    // The full panel needs 500 rows and the running server has 480, so it cannot be reused. The
    // old one has to end, as the check of its process ID shows.
    display = VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, terminations.handler());
    const auto larger = display->connection();
    EXPECT_NE(larger.authorityFile, small.authorityFile); // the number may come round again
    EXPECT_NE(::kill(smallPid, 0), 0) << "the small server still runs";
    TestDesktop client(larger.name, larger.authorityFile);
    int width = 0, height = 0;
    client.screenSize(width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 500);

    const pid_t largerPid = serverPid(larger);
    ::kill(largerPid, SIGTERM);
    ASSERT_TRUE(fakes::eventually([&] { return terminations.count == 1; }));
    // The terminated display is released before another is made. The same shape would have fitted
    // the old server, so only that server's end explains the new cookie file.
    display.reset();
    display = VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, terminations.handler());
    EXPECT_NE(display->connection().authorityFile, larger.authorityFile);
    int replaced = 0;
    for (const auto& e : log->entries()) {
        // Each matching entry adds one. Two are expected: one for the server that was too small
        // and one for the server that was ended by the signal.
        replaced +=
            e.message.find("a new one replaces it and the programs on it were closed") != std::string::npos;
    }
    EXPECT_EQ(replaced, 2);
}

TEST(HeadlessDisplay, TheServerExitingIsATermination) {
    auto platform = std::make_shared<HeadlessDisplayPlatform>();
    Terminations terminations;
    auto display =
        VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, terminations.handler());
    const pid_t pid = serverPid(display->connection());
    // A lookup that failed would give 0, and a signal to process 0 goes to the test's own process
    // group.
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(fakes::eventually([&] { return terminations.count == 1; }));
}

TEST(HeadlessDisplay, AMissingServerProgramRefusesTheDisplay) {
    // The second argument names the server program to run. Since no such program exists, creation
    // has to fail with the display error that callers handle, and not with one from starting a
    // process.
    auto platform = std::make_shared<HeadlessDisplayPlatform>(nullptr, "orvane-no-such-x-server");
    EXPECT_THROW(VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, nullptr),
                 sender::VirtualDisplayError);
}

// The table pairs a kind and a server with the start of the expected reason, or with none when the
// kind is available. The comparison stops after that start, because the text behind it, such as a
// system error, may vary.
TEST(X11DisplayBackend, ProbesSayWhatEachKindNeedsOfTheServer) {
    TestDesktop desktop; // Xvfb: X.Org with RandR 1.5, but its one CRTC shows the desktop
    std::unique_ptr<TestDesktop> withOutputs;
    // Where the server with free outputs cannot run, its case is left out. Under continuous
    // integration that is a failure instead, so that the case cannot vanish unnoticed.
    if (!TestDesktop::xorgDummyUnavailable()) {
        withOutputs = std::make_unique<TestDesktop>(1280, 720, TestDesktop::Server::xorgDummy);
    } else if (support::runsUnderCI()) {
        FAIL() << *TestDesktop::xorgDummyUnavailable();
    }
    using Kind = X11DisplayBackend::Kind;
    struct Case {
        const char* name;
        std::string display; // empty: $DISPLAY, which is unset
        std::string authority;
        Kind kind;
        std::optional<std::string> why; // a start of the reason, or none: available
    };
    std::vector<Case> cases = {
        {"xvfb output", desktop.displayName(), desktop.authorityFile(), Kind::output,
         "no output of the X server " + desktop.displayName() + " has a free CRTC"},
        {"xvfb randr", desktop.displayName(), desktop.authorityFile(), Kind::randr, std::nullopt},
        {"unreachable", ":65000", desktop.authorityFile(), Kind::output,
         "cannot reach the X server :65000: "},
        {"no cookie", desktop.displayName(), "/nonexistent", Kind::randr,
         "cannot reach the X server " + desktop.displayName() + ": "},
        {"no display", "", desktop.authorityFile(), Kind::randr, "no X server ($DISPLAY is not set)"},
        {"headless", "", desktop.authorityFile(), Kind::headless, std::nullopt},
    };
    // A bare Xvfb whose screen is as large as it may be: no room right of its output.
    platform::x11::XServerProcess::Options fixedOptions;
    fixedOptions.arguments = {"-screen", "0", "1280x720x24"};
    // The server has to stay alive until the loop is done, as its case only holds the name and the
    // cookie file's path.
    const auto fixed = platform::x11::XServerProcess::start(fixedOptions);
    cases.push_back(
        {"xvfb randr at its largest", fixed->displayName(), fixed->authorityFile(), Kind::randr,
         "the screen of the X server " + fixed->displayName() + " cannot be wider than 1280 pixels"});
    if (withOutputs) {
        cases.push_back({"dummy output", withOutputs->displayName(), withOutputs->authorityFile(),
                         Kind::output, std::nullopt});
    }
    ::unsetenv("DISPLAY");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("XAUTHORITY", c.authority.c_str(), 1); // the probes present the user's cookie
        const auto why = X11DisplayBackend::unavailable(c.kind, c.display);
        if (c.why) {
            ASSERT_TRUE(why);
            EXPECT_EQ(why->rfind(*c.why, 0), 0u) << *why;
        } else {
            EXPECT_FALSE(why) << *why;
        }
        // The headless kind starts its own server, so the question whether the server at hand is
        // fit does not arise for it.
        if (c.kind != Kind::headless) {
            // Unfit means that no X11 kind could use the server. "cannot reach…" and "no X
            // server…" count as that, while reasons starting with "no output" or "the screen"
            // concern one kind only and leave the server fit for another.
            EXPECT_EQ(X11DisplayBackend::serverUnfit(c.display).has_value(),
                      c.why && c.why->rfind("no output", 0) != 0 && c.why->rfind("the screen", 0) != 0)
                << "a missing CRTC or a full screen does not make the server unfit";
        }
    }
    ::unsetenv("XAUTHORITY");
    for (const Kind kind : {Kind::output, Kind::randr, Kind::headless}) {
        EXPECT_EQ(X11DisplayBackend::fromName(X11DisplayBackend::name(kind)), kind);
    }
    // Names must match in case as well: "Randr" is not accepted.
    EXPECT_EQ(X11DisplayBackend::fromName("Randr"), std::nullopt);
    EXPECT_EQ(X11DisplayBackend::fromName("mutter"), std::nullopt) << "not an X11 backend";
}

TEST(VirtualDisplayCapture, TheAuditFindsNoMissedTilesOnRealDamage) {
    struct Case {
        const char* name;
        bool headless;
    };
    for (const Case c : {Case{"randr", false}, Case{"headless", true}}) {
        SCOPED_TRACE(c.name);
        // Declared before the platform and the display, so it is destroyed after them and the
        // added monitor is released while its server still runs. It stays null in the headless
        // case.
        std::unique_ptr<TestDesktop> desktop;
        std::shared_ptr<sender::DisplayPlatform> platform;
        if (c.headless) {
            platform = std::make_shared<HeadlessDisplayPlatform>();
        } else {
            desktop = std::make_unique<TestDesktop>();
            platform = std::make_shared<RandRMonitorDisplayPlatform>(desktop->displayName(),
                                                                     desktop->authorityFile());
        }
        auto display = VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, nullptr);
        display->applyMode();
        // Both cases draw through the display's own connection, which leads to the desktop's
        // server in one and to the private server in the other.
        TestDesktop client(display->connection().name, display->connection().authorityFile);
        AuditedCapture capture(*display, false);
        // The first frame has to be there before drawing begins, as changes are counted against an
        // earlier picture.
        ASSERT_TRUE(capture.frames.waitForCount(1));
        // The offset moves the drawing onto the display: an added monitor begins at the desktop's
        // right edge, 1280, and a private screen at 0.
        drawScenes(client, c.headless ? 0 : 1280, capture.frames);
        const auto [changed, missed] = capture.counts();
        // Without this lower bound the next check would also hold for a capture that saw no change
        // whatsoever.
        EXPECT_GT(changed, 8);
        EXPECT_EQ(missed, 0);
        const auto last = capture.frames.frames().back();
        // The point is 7 × 61 + 20 = 447 across and 7 × 40 + 20 = 300 down, inside the 640 × 500
        // frame. Its colour shows that the last frame holds the end of the movement.
        EXPECT_EQ(testing::pixelAt(last, 7 * 61 + 20, 7 * 40 + 20), 0xFF8800u) << "the moved window";
    }
}

TEST(VirtualDisplayCapture, TheAuditCountsWithheldRectanglesAsMissed) {
    auto platform = std::make_shared<HeadlessDisplayPlatform>();
    auto display = VirtualDisplay::create(platform, smallPanel, DisplayShape::fullPanel, nullptr);
    display->applyMode();
    TestDesktop client(display->connection().name, display->connection().authorityFile);
    // The second argument makes the capture withhold the damage rectangles. This is the
    // counterpart of the test above: if the audit did not report these tiles, its zero there would
    // prove nothing.
    AuditedCapture capture(*display, true);
    ASSERT_TRUE(capture.frames.waitForCount(1));
    drawScenes(client, 0, capture.frames);
    const auto [changed, missed] = capture.counts();
    EXPECT_GT(changed, 8);
    EXPECT_EQ(missed, changed);
}

} // namespace
} // namespace orvane::sender::x11

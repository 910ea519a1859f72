#include "discovery/BonjourBrowser.h"
#include "discovery/LiveNetwork.h"
#include "orvane-link/SyntheticPattern.h"
#include "platform/x11/XServerProcess.h"
#include "support/DesktopUser.h"
#include "support/TestWindowManager.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <net/if.h>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (Status, None, Bool) would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace orvane::discovery {
namespace {

using namespace std::chrono_literals;
using testing::LiveNetwork;
using testing::QtLoopTest;
using testing::shell;

// orvane-link receiver-session on the peer's side of the cable, orvane-link send on this side.
class ReceiverSessionLiveTest : public QtLoopTest {
protected:
    void SetUp() override {
        QtLoopTest::SetUp();
        ORVANE_REQUIRE_LINK_TOOL();
    }

    // The receiver's status lines seen so far (its statistics lines left out).
    std::vector<nlohmann::json> statuses(QProcess& receiver) {
        // output_ keeps everything ever read and is parsed from the start on each call, so a
        // status has the same index every time. An unfinished last line is left until its newline
        // arrives. One fixture object can follow only one receiver, as there is a single output_.
        output_ += receiver.readAllStandardOutput().toStdString();
        std::vector<nlohmann::json> found;
        std::size_t start = 0;
        for (std::size_t end; (end = output_.find('\n', start)) != std::string::npos; start = end + 1) {
            nlohmann::json line = nlohmann::json::parse(output_.substr(start, end - start));
            if (line.contains("status")) {
                found.push_back(std::move(line));
            }
        }
        return found;
    }
    // Searches from seen on and sets it just past the match, so an older status cannot satisfy a
    // later wait. With "listening", "showing" and seen at 1, a wait for "showing" matches index 1
    // and leaves seen at 2. Statuses in between are passed over, and on a timeout seen stays as it
    // was.
    bool waitForStatus(QProcess& receiver, const std::string& status, std::size_t& seen,
                       std::chrono::milliseconds limit = 20s) {
        return spinUntil(
            [&] {
                const auto all = statuses(receiver);
                for (std::size_t i = seen; i < all.size(); ++i) {
                    if (all[i]["status"] == status) {
                        seen = i + 1;
                        return true;
                    }
                }
                return false;
            },
            limit);
    }

    // What the receiver wrote to its standard error so far (its log lines among it).
    const std::string& errors(QProcess& receiver) {
        errors_ += receiver.readAllStandardError().toStdString();
        return errors_;
    }

    std::string output_;
    std::string errors_;
};

TEST_F(ReceiverSessionLiveTest, LiveASenderOverTheCableIsShownAndReportedToUntilTheCableIsPulled) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QProcess receiver;
    receiver.setProcessEnvironment(testing::toolEnvironment(config.path()));
    receiver.start("ip",
                   {"netns", "exec", QString::fromStdString(network.peerNetns), "env",
                    QString::fromStdString("DBUS_SYSTEM_BUS_ADDRESS=" + network.peerBus), ORVANE_LINK_TOOL,
                    "receiver-session", "--interface", QString::fromStdString(network.peerLink), "--json"});
    ASSERT_TRUE(receiver.waitForStarted(5000));
    std::size_t seen = 0;
    ASSERT_TRUE(waitForStatus(receiver, "listening", seen))
        << output_ << receiver.readAllStandardError().toStdString();

    // A synthetic sender from this side streams for a few seconds.
    QProcess sender;
    QProcessEnvironment senderEnvironment = QProcessEnvironment::systemEnvironment();
    senderEnvironment.insert("ORVANE_CONFIG_HOME", config.path());
    sender.setProcessEnvironment(senderEnvironment);
    sender.start(ORVANE_LINK_TOOL,
                 {"send", "--connect", QString::fromStdString(network.peerIPv4 + ":47520"), "--size",
                  "320x200", "--pattern", "scroll", "--fps", "60", "--seconds", "4", "--json"});
    ASSERT_TRUE(sender.waitForStarted(5000));
    ASSERT_TRUE(waitForStatus(receiver, "showing", seen)) << output_;
    const nlohmann::json showing = statuses(receiver)[seen - 1];
    EXPECT_EQ(showing["peer"].get<std::string>().rfind("192.0.2.1:", 0), 0u) << showing.dump();
    ASSERT_TRUE(spinUntil([&] { return sender.state() == QProcess::NotRunning; }, 30s));
    ASSERT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().toStdString();
    // The sender heard the receiver's reports: its lines carry the display's figures.
    double presented = 0;
    for (const QByteArray& line : sender.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty()) {
            const nlohmann::json figures = nlohmann::json::parse(line.toStdString());
            const nlohmann::json& snapshot = figures.contains("summary") ? figures["summary"] : figures;
            if (snapshot.contains("displayPresentedFPS")) {
                presented = std::max(presented, snapshot["displayPresentedFPS"].get<double>());
            }
        }
    }
    EXPECT_GT(presented, 0);
    ASSERT_TRUE(waitForStatus(receiver, "listening", seen)) << output_;

    // The cable pulled: the receiver waits for it, listening on nothing.
    ASSERT_TRUE(shell("ip link set " + network.link + " down"));
    EXPECT_TRUE(waitForStatus(receiver, "waitingForCable", seen)) << output_;
    const std::string listeners =
        "ip netns exec " + network.peerNetns + " ss -ltnH 'sport = :47520' | grep -q .";
    EXPECT_FALSE(shell(listeners));

    receiver.terminate(); // by its PID: ip and env replaced themselves with the tool
    ASSERT_TRUE(spinUntil([&] { return receiver.state() == QProcess::NotRunning; }, 10s));
    EXPECT_EQ(receiver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(receiver.exitCode(), 0);
    EXPECT_TRUE(waitForStatus(receiver, "stopped", seen, 1s)) << output_;
    EXPECT_TRUE(shell("ip link set " + network.link + " up"));
}

// Runs an action with this thread in another network namespace, then brings it back. Sockets,
// threads and child processes made meanwhile stay there.
void inNetworkNamespace(const std::string& name, const std::function<void()>& action) {
    const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int other = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (own < 0 || other < 0 || ::setns(other, CLONE_NEWNET) != 0) {
        ::close(own);
        ::close(other);
        throw std::runtime_error("cannot enter the network namespace " + name);
    }
    ::close(other);
    try {
        action();
    } catch (...) {
        ::setns(own, CLONE_NEWNET);
        ::close(own);
        throw;
    }
    ::setns(own, CLONE_NEWNET);
    ::close(own);
}

// The receiver's own screen: a private Xvfb of 1280 × 720 with openbox on it, as a desktop with
// a window manager has, and the test's client of it, which looks at the screen and plays the user.
// The server, its window manager and the test's connection live in the receiver's network
// namespace, on its abstract socket alone: the path socket of a display number is shared by
// every namespace of the machine, where another server of that number may be.
class ReceiverScreen {
public:
    static constexpr int width = 1280;
    static constexpr int height = 720;

    explicit ReceiverScreen(const std::string& netns) {
        inNetworkNamespace(netns, [&] {
            platform::x11::XServerProcess::Options options;
            options.arguments = {"-screen", "0", "1280x720x24", "-nolisten", "unix"};
            options.threadName = "test.xvfb";
            server_ = platform::x11::XServerProcess::start(options);
            ::setenv("XAUTHORITY", server_->authorityFile().c_str(), 1); // Xlib takes the cookie from there
            viewer_ = XOpenDisplay(server_->displayName().c_str());
            if (viewer_ == nullptr) {
                throw std::runtime_error("cannot open the X display " + server_->displayName());
            }
            windowManager_ = std::make_unique<support::TestWindowManager>("openbox", server_->displayName(),
                                                                          server_->authorityFile());
        });
        // The receiver's windows come and go while the test looks at them: a window gone is no error.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~ReceiverScreen() {
        windowManager_.reset();
        if (viewer_ != nullptr) {
            XCloseDisplay(viewer_);
        }
    }
    ReceiverScreen(const ReceiverScreen&) = delete;
    ReceiverScreen& operator=(const ReceiverScreen&) = delete;

    // Whether openbox has announced itself on the root window; why not otherwise.
    bool hasWindowManager() const { return windowManager_->runs(); }
    const std::string& windowManagerProblem() const { return windowManager_->problem(); }
    const std::string& displayName() const { return server_->displayName(); }
    const std::string& authorityFile() const { return server_->authorityFile(); }

    // The screen as the user sees it, 0xRRGGBB a pixel.
    std::vector<std::uint32_t> picture() {
        XImage* image =
            XGetImage(viewer_, DefaultRootWindow(viewer_), 0, 0, width, height, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return {};
        }
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] =
                    static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
            }
        }
        XDestroyImage(image);
        return pixels;
    }

    // Saves the screen as a PNG when $ORVANE_TEST_SCREENSHOTS names a folder.
    void screenshot(const std::string& name) {
        const char* folder = std::getenv("ORVANE_TEST_SCREENSHOTS");
        if (folder == nullptr || *folder == '\0') {
            return;
        }
        const std::vector<std::uint32_t> pixels = picture();
        if (pixels.empty()) {
            return;
        }
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            std::copy_n(pixels.data() + static_cast<std::size_t>(y) * width, width,
                        reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
        }
        image.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
    }

    // The managed window of that title (WM_NAME), 0 when there is none.
    unsigned long windowTitled(const std::string& title) {
        for (const unsigned long window : clients()) {
            char* name = nullptr;
            const bool matches = XFetchName(viewer_, window, &name) != 0 && name != nullptr && title == name;
            if (name != nullptr) {
                XFree(name);
            }
            if (matches) {
                return window;
            }
        }
        return 0;
    }
    // The window the window manager has made active, 0 when none.
    unsigned long activeWindow() { return rootWindowProperty("_NET_ACTIVE_WINDOW"); }
    // Whether the window is in the EWMH full-screen state and covers the whole screen.
    bool coversTheScreen(unsigned long window) {
        XWindowAttributes attributes{};
        if (window == 0 || XGetWindowAttributes(viewer_, window, &attributes) == 0 ||
            attributes.map_state != IsViewable || attributes.width != width || attributes.height != height) {
            return false;
        }
        const std::vector<unsigned long> states = property(window, "_NET_WM_STATE", XA_ATOM);
        return std::find(states.begin(), states.end(), atom("_NET_WM_STATE_FULLSCREEN")) != states.end();
    }

    // Another program's window, mapped and managed.
    unsigned long createOtherWindow() {
        const Window other =
            XCreateSimpleWindow(viewer_, DefaultRootWindow(viewer_), 100, 100, 300, 200, 0, 0, 0x336699);
        XStoreName(viewer_, other, "another program");
        XMapWindow(viewer_, other);
        XSync(viewer_, False);
        return other;
    }
    // Asks the window manager to activate a window, as a task bar does.
    void activate(unsigned long window) { support::activateWindow(viewer_, window); }
    void pressKey(unsigned long keysym) { support::pressKey(viewer_, keysym); }

private:
    unsigned long atom(const char* name) { return XInternAtom(viewer_, name, False); }
    std::vector<unsigned long> property(unsigned long window, const char* name, unsigned long type) {
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(viewer_, window, atom(name), 0, 1024, False, type, &actualType, &format,
                               &count, &after, &data) == Success &&
            data != nullptr && format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return values;
    }
    unsigned long rootWindowProperty(const char* name) {
        const std::vector<unsigned long> values = property(DefaultRootWindow(viewer_), name, XA_WINDOW);
        return values.empty() ? 0 : values.front();
    }
    std::vector<unsigned long> clients() {
        return property(DefaultRootWindow(viewer_), "_NET_CLIENT_LIST", XA_WINDOW);
    }

    std::unique_ptr<platform::x11::XServerProcess> server_;
    Display* viewer_ = nullptr;
    std::unique_ptr<support::TestWindowManager> windowManager_;
};

// Whether the screen shows a frame of `orvane-link send --pattern scroll` at the screen's size one to
// one: outside the scrolling band exactly the still background, inside it exactly the band of one
// of the frames (the band repeats within the document's rows, one scroll step a frame).
bool showsTheScrollPattern(const std::vector<std::uint32_t>& shown, long& differing) {
    constexpr int width = ReceiverScreen::width;
    constexpr int height = ReceiverScreen::height;
    differing = -1;
    if (shown.size() != static_cast<std::size_t>(width) * height) {
        return false;
    }
    const tools::SyntheticPattern pattern(tools::SyntheticPattern::Kind::scroll, width, height);
    const std::size_t bytesPerRow = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint32_t> sent(static_cast<std::size_t>(width) * height);
    auto* base = reinterpret_cast<std::uint8_t*>(sent.data());
    pattern.draw(base, bytesPerRow, {0, 0, width, height}, 0);
    const link::PixelRect band = pattern.band();
    const auto inBand = [&](std::size_t y) {
        return static_cast<std::int64_t>(y) >= band.y && static_cast<std::int64_t>(y) < band.y + band.height;
    };
    differing = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (!inBand(i / width) && shown[i] != (sent[i] & 0xFFFFFF)) {
            ++differing;
        }
    }
    if (differing != 0) {
        return false;
    }
    long fewest = band.width * band.height;
    for (std::uint64_t frame = 0; frame < 24 * 2 * tools::SyntheticPattern::scrollStep; ++frame) {
        pattern.draw(base, bytesPerRow, band, frame);
        long wrong = 0;
        for (auto y = static_cast<std::size_t>(band.y); inBand(y) && wrong < fewest; ++y) {
            for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
                wrong += shown[y * width + x] != (sent[y * width + x] & 0xFFFFFF) ? 1 : 0;
            }
        }
        fewest = std::min(fewest, wrong);
        if (wrong == 0) {
            return true;
        }
    }
    differing = fewest;
    return false;
}

// The largest value of a display figure among the sender's statistics lines.
double largest(const std::string& lines, const char* field) {
    double value = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
        const nlohmann::json figures = nlohmann::json::parse(lines.substr(start, end - start));
        const nlohmann::json& snapshot = figures.contains("summary") ? figures["summary"] : figures;
        if (snapshot.contains(field)) {
            value = std::max(value, snapshot[field].get<double>());
        }
    }
    return value;
}

TEST_F(ReceiverSessionLiveTest, LiveASenderOverTheCableIsShownFullScreenPausedWhileAnotherWindowIsActive) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
#if !ORVANE_LINK_HAS_WINDOW
    GTEST_SKIP() << "orvane-link is built without the OpenGL renderer: no --window";
#endif
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ReceiverScreen screen(network.peerNetns);
    ASSERT_TRUE(screen.hasWindowManager()) << screen.windowManagerProblem();

    // The receiver on the peer's side, on that screen, with no session bus to inhibit the screen
    // saver on (it says so once and goes on).
    QProcess receiver;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", QString::fromStdString(screen.displayName()));
    environment.insert("XAUTHORITY", QString::fromStdString(screen.authorityFile()));
    environment.insert("LIBGL_ALWAYS_SOFTWARE", "1");
    // Mesa keeps small allocations for the process's life.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    environment.insert("ORVANE_CONFIG_HOME", folder.path() + "/config");
    // An address that cannot be reached: with none, libdbus would try to launch a bus.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder.path() + "/no-session-bus");
    environment.remove("WAYLAND_DISPLAY");
    receiver.setProcessEnvironment(environment);
    receiver.start("ip", {"netns", "exec", QString::fromStdString(network.peerNetns), "env",
                          QString::fromStdString("DBUS_SYSTEM_BUS_ADDRESS=" + network.peerBus),
                          ORVANE_LINK_TOOL, "receiver-session", "--interface",
                          QString::fromStdString(network.peerLink), "--window", "--json"});
    ASSERT_TRUE(receiver.waitForStarted(5000));
    std::size_t seen = 0;
    ASSERT_TRUE(waitForStatus(receiver, "listening", seen, 30s)) << output_ << errors(receiver);
    // Advertised on the cable: this side finds it.
    std::vector<std::string> advertised;
    const auto follow = [&](const std::vector<std::string>& names) { advertised = names; };
    std::vector<std::string> first;
    {
        BonjourBrowser browser(if_nametoindex(network.link.c_str()), follow);
        EXPECT_TRUE(spinUntil([&] { return !advertised.empty(); }, 20s));
        browser.stop();
        first = advertised;
    }
    EXPECT_EQ(first.size(), 1u);
    // The command's small window, which stands for the application's main window.
    unsigned long front = 0;
    ASSERT_TRUE(
        spinUntil([&] { return (front = screen.windowTitled("orvane-link receiver-session")) != 0; }, 20s));

    // A synthetic sender of the screen's size from this side, until it is stopped.
    QProcessEnvironment senderEnvironment = QProcessEnvironment::systemEnvironment();
    senderEnvironment.insert("ORVANE_CONFIG_HOME", folder.path() + "/config");
    const QStringList sending = {"send",   "--connect", QString::fromStdString(network.peerIPv4 + ":47520"),
                                 "--size", "1280x720",  "--pattern",
                                 "scroll", "--fps",     "30",
                                 "--json"};
    QProcess sender;
    sender.setProcessEnvironment(senderEnvironment);
    sender.start(ORVANE_LINK_TOOL, sending);
    ASSERT_TRUE(sender.waitForStarted(5000));
    ASSERT_TRUE(waitForStatus(receiver, "showing", seen, 30s)) << output_ << errors(receiver);
    const nlohmann::json showing = statuses(receiver)[seen - 1];
    EXPECT_EQ(showing["peer"].get<std::string>().rfind("192.0.2.1:", 0), 0u) << showing.dump();
    // Full screen, active, and the picture one to one.
    unsigned long shown = 0;
    EXPECT_TRUE(spinUntil(
        [&] {
            shown = screen.activeWindow();
            return shown != front && screen.coversTheScreen(shown);
        },
        20s))
        << "active window " << screen.activeWindow();
    long differing = -1;
    EXPECT_TRUE(spinUntil([&] { return showsTheScrollPattern(screen.picture(), differing); }, 30s))
        << differing << " pixels differ";
    screen.screenshot("receiver-session-over-the-cable");
    // The sender hears the reports: its lines carry the display's figures.
    std::string senderLines;
    EXPECT_TRUE(spinUntil(
        [&] {
            senderLines += sender.readAllStandardOutput().toStdString();
            return largest(senderLines, "displayPresentedFPS") > 0 &&
                   largest(senderLines, "displayDrawsPerSecond") > 0 &&
                   largest(senderLines, "displayDelay") > 0;
        },
        30s))
        << senderLines;

    // Another program's window activated: paused, the picture's window gone.
    const unsigned long other = screen.createOtherWindow();
    ASSERT_TRUE(spinUntil([&] { return screen.windowTitled("another program") == other; }, 20s));
    screen.activate(other);
    ASSERT_TRUE(waitForStatus(receiver, "paused", seen)) << output_ << errors(receiver);
    EXPECT_TRUE(spinUntil(
        [&] { return errors(receiver).find("Paused: another app is active") != std::string::npos; }, 5s))
        << errors(receiver);
    EXPECT_TRUE(spinUntil([&] { return !screen.coversTheScreen(shown); }, 20s));

    // Back to the command's window: shown again, full screen and active.
    screen.activate(front);
    ASSERT_TRUE(waitForStatus(receiver, "showing", seen)) << output_ << errors(receiver);
    EXPECT_TRUE(spinUntil(
        [&] {
            shown = screen.activeWindow();
            return shown != front && shown != other && screen.coversTheScreen(shown);
        },
        20s));
    EXPECT_TRUE(spinUntil([&] { return showsTheScrollPattern(screen.picture(), differing); }, 30s))
        << differing << " pixels differ";

    // The cable pulled: the receiver waits for it, listening on nothing, the sender cut off.
    ASSERT_TRUE(shell("ip link set " + network.link + " down"));
    EXPECT_TRUE(waitForStatus(receiver, "waitingForCable", seen)) << output_ << errors(receiver);
    const std::string listeners =
        "ip netns exec " + network.peerNetns + " ss -ltnH 'sport = :47520' | grep -q .";
    EXPECT_FALSE(shell(listeners));
    EXPECT_FALSE(screen.coversTheScreen(shown));
    sender.terminate(); // its connection may not have noticed yet
    ASSERT_TRUE(spinUntil([&] { return sender.state() == QProcess::NotRunning; }, 20s));

    // The cable back: listening and advertised again, and a new sender shown.
    ASSERT_TRUE(shell("ip link set " + network.link + " up"));
    ASSERT_TRUE(waitForStatus(receiver, "listening", seen, 30s)) << output_ << errors(receiver);
    // Under its one name: nothing of before the pull is left registered, or the new registration
    // would have had to take another.
    advertised.clear();
    BonjourBrowser again(if_nametoindex(network.link.c_str()), follow);
    EXPECT_TRUE(spinUntil([&] { return advertised == first; }, 20s)) << advertised.size() << " names";
    QProcess second;
    second.setProcessEnvironment(senderEnvironment);
    second.start(ORVANE_LINK_TOOL, sending);
    ASSERT_TRUE(second.waitForStarted(5000));
    ASSERT_TRUE(waitForStatus(receiver, "showing", seen, 30s)) << output_ << errors(receiver);
    ASSERT_TRUE(spinUntil(
        [&] {
            shown = screen.activeWindow();
            return shown != front && shown != other && screen.coversTheScreen(shown);
        },
        20s));

    // Escape in the picture's window stops the session, and the run ends.
    screen.pressKey(XK_Escape);
    EXPECT_TRUE(waitForStatus(receiver, "stopped", seen)) << output_ << errors(receiver);
    ASSERT_TRUE(spinUntil([&] { return receiver.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(receiver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(receiver.exitCode(), 0) << errors(receiver);
    EXPECT_FALSE(shell(listeners));
    EXPECT_TRUE(spinUntil([&] { return advertised.empty(); }, 20s)) << "still advertised";
    again.stop();
    // The sender's connection closed with the session.
    EXPECT_TRUE(spinUntil([&] { return second.state() == QProcess::NotRunning; }, 20s));
    if (second.state() != QProcess::NotRunning) {
        second.terminate();
        second.waitForFinished(10000);
    }
}

} // namespace
} // namespace orvane::discovery

/*
 * Drives ReceiverSession on the main thread with its surroundings replaced by fakes that share one
 * World. The fakes write what the session asks of them into World's log, in order, and keep the
 * callbacks it hands over, so a test can play the system by calling them. The connections are real
 * loopback streams with a Sender at the far end, which is why results are awaited with runUntil.
 * The usual order is start, then a bridge that is up, then an accepted stream, then the sender's
 * hello; only the hello brings up a display.
 */
#include "session/ReceiverSession.h"

#include "fakes/FakeDefaults.h"
#include "fakes/LoopbackPair.h"
#include "link/RecordIO.h"
#include "link/TransportError.h"
#include "link/WireFormat.h"
#include "platform/CapturingLogSink.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "receiver/HostMemoryPipeline.h"
#include "settings/SharedSettingsStore.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using Case = ReceiverSession::Status::Case;

// Qt allows one application object per process and keeps references to argc and argv, so all of
// them are static and outlive the tests that use them. The first fixture creates the object and
// later ones find it.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "tests_receiver_session";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the main loop until the condition holds (bounded, so that a failing test ends).
bool runUntil(const std::function<bool()>& condition) {
    // The steady clock does not jump when the system time is set, so the limit stays 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The condition is tested before the clock, so one that already holds returns true without
    // running any event.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Work that other threads post to the main thread is carried out here. A test that waited
        // in any other way would never see it happen.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Everything the fakes saw, in order: "listen 7", "advertise Studio 7", "present", ...
struct World {
    std::vector<std::string> log;
    // Counts objects that are alive: the fake's constructor adds one and its destructor takes one
    // away. Zero therefore means that the session has let go of its listener; advertisements works
    // the same way.
    int listeners = 0;
    int advertisements = 0;
    // Calling this with a stream plays an incoming connection.
    ReceiverSession::Accept accept;
    // Any text here makes listening fail, but the error is the same "address in use" whatever the
    // text says. In advertiseFailure, by contrast, the text becomes the error's message.
    std::string listenFailure;
    std::string advertiseFailure;
    std::function<void(const std::string&)> advertisementFailed;
    link::TXTDictionary txt;
    std::vector<platform::ScreenInfo> screens;
    // Empty again once the session takes its observer back, which a test can check after a stop.
    std::function<void()> screensChanged;
    bool active = true;
    std::function<void(bool)> activationChanged;
    // Stands in for the one-second timer: a test calls it to let a second pass. It is empty while
    // the session holds no timer.
    std::function<void()> tick;
    bool refusePipeline = false;
    std::function<void()> exit;
    ReceiverDisplay::Request request;
    double screenRate = 120;
    std::vector<std::string> pacing;
    std::vector<double> refreshIntervals;
    // Counts started sources, not existing ones: start adds one and stop takes one away, so an
    // unstopped source shows up as a number above zero.
    int tickSources = 0;
    int activities = 0;
    std::function<void(const std::string&)> hostFound; // the running host lookup's

    bool saw(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
    // The entries from the first one equal to `from` on.
    std::vector<std::string> since(const std::string& from) const {
        // If the entry never appeared, the search ends at the end of the log and the result is
        // empty, so a comparison with an expected list fails.
        auto start = std::find(log.begin(), log.end(), from);
        return {start, log.end()};
    }
};

class FakeListener : public ReceiverSession::Listener {
public:
    explicit FakeListener(World& world)
        : world_(world) {
        ++world_.listeners;
    }
    ~FakeListener() override {
        // The log entry comes from the destructor, so its place in the log shows when the session
        // released the listener relative to its other steps.
        --world_.listeners;
        world_.log.push_back("stop listening");
    }

private:
    World& world_;
};

class FakeAdvertisement : public ReceiverSession::Advertisement {
public:
    explicit FakeAdvertisement(World& world)
        : world_(world) {
        ++world_.advertisements;
    }
    ~FakeAdvertisement() override {
        --world_.advertisements;
        world_.log.push_back("withdraw");
    }
    void updateTXT(const link::TXTDictionary& txt) override {
        // The record is replaced as a whole, so a test reads back exactly what the session
        // published last.
        world_.txt = txt;
        world_.log.push_back("update TXT");
    }

private:
    World& world_;
};

class FakeScreens : public platform::Screens {
public:
    explicit FakeScreens(World& world)
        : world_(world) {}
    std::vector<platform::ScreenInfo> screens() const override { return world_.screens; }
    std::optional<platform::ScreenInfo> mainScreen() const override {
        // The first screen in the list counts as the main one. A test that puts another screen
        // before the built-in one can thus tell the two apart.
        return world_.screens.empty() ? std::nullopt : std::optional(world_.screens.front());
    }
    void setOnChange(std::function<void()> onChange) override { world_.screensChanged = std::move(onChange); }

private:
    World& world_;
};

class FakeActivation : public ReceiverSession::Activation {
public:
    explicit FakeActivation(World& world)
        : world_(world) {}
    bool isActive() const override { return world_.active; }
    // Only notes the request. The application does not become active by itself, so a test can look
    // at the time in between before it sets active and calls activationChanged.
    void activate() override { world_.log.push_back("activate"); }
    void setOnChange(std::function<void(bool)> onChange) override {
        // An empty function means that the observer is withdrawn. The entry is chosen before the
        // move in the next statement, after which the parameter could no longer be asked.
        world_.log.push_back(onChange ? "observe activation" : "stop observing activation");
        world_.activationChanged = std::move(onChange);
    }

private:
    World& world_;
};

class FakeTicks : public receiver::RefreshTickSource {
public:
    explicit FakeTicks(World& world)
        : world_(world) {}
    // The receiver of the ticks is ignored: no tick is ever delivered, and tests see only whether
    // a source is running.
    void start(std::shared_ptr<receiver::DisplayTicks>) override {
        ++world_.tickSources;
        world_.log.push_back("ticks start");
    }
    void stop() override {
        --world_.tickSources;
        world_.log.push_back("ticks stop");
    }

private:
    World& world_;
};

class FakeDisplay : public ReceiverDisplay {
public:
    explicit FakeDisplay(World& world)
        : world_(world) {}
    ~FakeDisplay() override { world_.log.push_back("display gone"); }
    void setOnExit(std::function<void()> onExit) override { world_.exit = std::move(onExit); }
    void present() override { world_.log.push_back("present"); }
    void orderOut() override { world_.log.push_back("order out"); }
    double screenRefreshRate() const override { return world_.screenRate; }
    std::unique_ptr<receiver::RefreshTickSource> refreshTicks() override {
        // Each call makes a new source, so the balance between starts and stops is kept in World
        // and not in the source.
        return std::make_unique<FakeTicks>(world_);
    }
    void startDriver() override { world_.log.push_back("driver start"); }
    void setDriverPaused(bool paused) override {
        world_.log.push_back(paused ? "driver pause" : "driver run");
    }
    void stopDriver() override { world_.log.push_back("driver stop"); }

private:
    World& world_;
};

// Frames go to host memory; the renderer's settings and the display are the fakes'.
class FakePipeline : public ReceiverPipeline {
public:
    FakePipeline(World& world, std::shared_ptr<measurement::ReceiverStats> stats)
        : world_(world)
        , memory_(std::move(stats)) {}
    std::shared_ptr<receiver::FrameSink> frameSink() override { return memory_.frameSink(); }
    void setOnPresented(Presented presented) override { memory_.setOnPresented(std::move(presented)); }
    void shutdown() override {
        // The real shutdown runs first, so the entry means that the memory pipeline has finished
        // and not merely that it was asked to.
        memory_.shutdown();
        world_.log.push_back("renderer shutdown");
    }
    void setPacing(bool paces, std::int64_t floor) override {
        // Written as the mode and the floor in nanoseconds: a floor of 25 ms becomes "paced
        // 25000000".
        world_.pacing.push_back(std::string(paces ? "paced" : "immediate") + " " + std::to_string(floor));
    }
    void setRefreshInterval(double seconds) override { world_.refreshIntervals.push_back(seconds); }
    void setDisplayTicks(std::shared_ptr<receiver::DisplayTicks> ticks) override {
        world_.log.push_back(ticks ? "ticks given" : "no ticks");
    }
    std::unique_ptr<ReceiverDisplay> makeDisplay(const ReceiverDisplay::Request& request) override {
        // The request is kept for tests that check the window's size and screen, while the log
        // entry fixes the moment at which the window was asked for.
        world_.request = request;
        world_.log.push_back(request.fullScreen ? "full-screen window" : "loopback window");
        return std::make_unique<FakeDisplay>(world_);
    }

private:
    World& world_;
    receiver::HostMemoryPipeline memory_;
};

// The functions hold World by reference, and so do the objects they make, so World has to outlive
// the session. The fixture ensures this by resetting the session in its destructor.
ReceiverSession::Platforms platformsOf(World& world) {
    ReceiverSession::Platforms p;
    p.listen = [&world](std::uint16_t port, std::optional<std::uint32_t> index,
                        ReceiverSession::Accept accept) {
        // The failure is thrown before anything is logged or stored, so a refused attempt leaves
        // no "listen" entry and no callback behind.
        if (!world.listenFailure.empty()) {
            throw link::TransportError::system("bind", EADDRINUSE);
        }
        // An interface index is written as a number; its absence means the loopback test and is
        // written as "loopback".
        world.log.push_back("listen " + std::to_string(port) + " " +
                            (index ? std::to_string(*index) : "loopback"));
        world.accept = std::move(accept);
        return std::make_unique<FakeListener>(world);
    };
    p.advertise = [&world](const std::string& name, std::uint16_t port, std::uint32_t index,
                           const link::TXTDictionary& txt, std::function<void(const std::string&)> onFailed) {
        if (!world.advertiseFailure.empty()) {
            throw platform::Error(world.advertiseFailure);
        }
        world.log.push_back("advertise " + name + " " + std::to_string(port) + " " + std::to_string(index));
        world.txt = txt;
        // Kept so that a test can let a registration fail after it had seemed to succeed.
        world.advertisementFailed = std::move(onFailed);
        return std::make_unique<FakeAdvertisement>(world);
    };
    p.screens = std::make_shared<FakeScreens>(world);
    p.makePipeline =
        [&world](std::shared_ptr<measurement::ReceiverStats> stats) -> std::unique_ptr<ReceiverPipeline> {
        // Thrown while the pipeline is being made, which happens when a connection is accepted and
        // before any hello.
        if (world.refusePipeline) {
            throw platform::Error("No OpenGL device");
        }
        return std::make_unique<FakePipeline>(world, std::move(stats));
    };
    p.activation = std::make_shared<FakeActivation>(world);
    p.beginActivity = [&world](const std::string& reason) -> std::shared_ptr<void> {
        world.log.push_back("activity: " + reason);
        ++world.activities;
        // A shared pointer runs its deleter even when it holds null, so this handle carries no
        // object and still reports the moment its last owner lets go.
        return std::shared_ptr<void>(nullptr, [&world](void*) {
            --world.activities;
            world.log.push_back("activity ends");
        });
    };
    p.repeat = [&world](std::chrono::milliseconds interval,
                        std::function<void()> action) -> std::shared_ptr<void> {
        EXPECT_EQ(interval, 1000ms);
        world.tick = std::move(action);
        // Dropping the handle empties tick, the way a cancelled timer falls silent. Calling tick
        // afterwards would throw, so tests ask first whether it is set.
        return std::shared_ptr<void>(nullptr, [&world](void*) { world.tick = nullptr; });
    };
    p.computerName = "Studio";
    p.lookUpHost = [&world](const std::string& address, std::uint32_t index,
                            std::function<void(const std::string&)> found) -> std::shared_ptr<void> {
        world.log.push_back("look up " + address + " on " + std::to_string(index));
        world.hostFound = std::move(found);
        // As with the timer, dropping the handle ends the lookup and clears the callback. A test
        // that wants to deliver a late answer has to copy the callback before that.
        return std::shared_ptr<void>(nullptr, [&world](void*) { world.hostFound = nullptr; });
    };
    return p;
}

// The frame is given in points and the scale of 2 doubles it: 1728 × 1117 points are 3456 × 2234
// pixels.
platform::ScreenInfo builtIn(double width, double height, int hz) {
    platform::ScreenInfo screen;
    screen.frameWidth = width;
    screen.frameHeight = height;
    screen.backingScale = 2;
    screen.maximumFramesPerSecond = hz;
    screen.displayIdentifier = 1;
    screen.isBuiltIn = true;
    screen.physicalWidthMillimeters = 345;
    screen.physicalHeightMillimeters = 223;
    return screen;
}

// The defaults describe a usable link. Tests vary the index to get another interface, or 0 for
// none, and the flag to pull the cable.
discovery::BridgeState bridgeUp(std::uint32_t index = 7, bool up = true) {
    return discovery::BridgeState{"veth0", index, up, {"10.0.0.2"}};
}

// The sending end of a connection, driven by the test.
struct Sender {
    // Reads give up after a while, so a receiver that sends nothing ends the test with an error
    // instead of blocking it.
    Sender() { pair.client->setReadTimeout(20); }
    void hello(std::uint32_t width = 64, std::uint32_t height = 48) {
        link::HelloMessage message;
        message.width = width;
        message.height = height;
        link::RecordIO::write(*pair.client, link::WireFormat::encodeHello(message));
        // Reading the reply here means that later calls to nextType start with what follows it.
        // The read blocks without running the main loop, so the reply has to be sent from another
        // thread.
        EXPECT_EQ(nextType(), static_cast<std::uint32_t>(link::MessageType::helloReply));
    }
    std::uint32_t nextType() { return link::WireFormat::typeCode(link::RecordIO::read(*pair.client)); }
    // The types of every record until the receiver closes the connection.
    std::vector<std::uint32_t> typesUntilEnd() {
        std::vector<std::uint32_t> types;
        try {
            // The loop has no other exit than the exception with which a read reports the end of
            // the stream. The records read up to then are the result.
            while (true) {
                types.push_back(nextType());
            }
        } catch (const platform::Error&) {
        }
        return types;
    }
    // Asked of the receiving end, because the session describes the sender from that side and the
    // two texts are compared.
    std::string peer() const { return pair.server->peerDescription(); }
    fakes::LoopbackPair pair;
};

class ReceiverSessionTest : public ::testing::Test {
protected:
    // The application object comes first, as the session relies on Qt's event loop. The log sink
    // is replaced for the length of one test, and the previous one is remembered for the
    // destructor.
    ReceiverSessionTest() {
        application();
        world.screens = {builtIn(1728, 1117, 120)};
        log = std::make_shared<platform::CapturingLogSink>();
        previousSink = platform::Log::setSink(log);
    }
    ~ReceiverSessionTest() override {
        // The session must go before the members it still reaches. The list of seen statuses is
        // declared after it and would otherwise be destroyed first, while a status signal could
        // still write to it. The order also keeps messages from the teardown in this test's log.
        session.reset();
        platform::Log::setSink(previousSink);
    }

    ReceiverSession& make() {
        session = std::make_unique<ReceiverSession>(defaults, platformsOf(world));
        return *session;
    }
    // Start alone only waits for a cable; the bridge that is up makes the session listen. The
    // check stops later assertions from being read as failures of something else.
    ReceiverSession& listening() {
        make().start();
        session->setBridge(bridgeUp());
        EXPECT_EQ(session->status().kind(), Case::listening);
        return *session;
    }
    // Connects a sender and lets it send its hello; returns once the session acted on it.
    void connect(Sender& sender, std::uint32_t width = 64, std::uint32_t height = 48) {
        // Two waits are needed: the stream is taken over first, and only then can the hello be
        // answered. The second wait looks at the text and not the kind, so it ends for a shown as
        // well as for a paused sender.
        world.accept(sender.pair.server);
        ASSERT_TRUE(runUntil([&] { return session->hasConnection(); }));
        sender.hello(width, height);
        ASSERT_TRUE(runUntil([&] { return session->status().text() == sender.peer(); }));
    }
    // An info line of the category.
    bool logged(const std::string& line,
                platform::LogCategory category = platform::LogCategory::transport) const {
        return log->contains(category, platform::LogLevel::info, line);
    }
    std::vector<std::string> statuses() const { return seen; }
    // Follows the session that exists now, so it has to be called after make or listening.
    // Statuses reached earlier are not in the list.
    void recordStatuses() {
        QObject::connect(session.get(), &ReceiverSession::statusChanged, [this] {
            const auto& s = session->status();
            // A status without text is recorded by its name alone, such as "listening"; one with
            // text reads like "paused" followed by the peer.
            seen.push_back(s.text().empty() ? s.name() : std::string(s.name()) + " " + s.text());
        });
    }

    World world;
    fakes::FakeDefaults defaults;
    std::unique_ptr<ReceiverSession> session;
    std::shared_ptr<platform::CapturingLogSink> log;
    std::shared_ptr<platform::LogSink> previousSink;
    std::vector<std::string> seen;
};

TEST_F(ReceiverSessionTest, StartsStoppedAndNamedAfterTheComputer) {
    ReceiverSession& s = make();
    EXPECT_EQ(s.status(), ReceiverSession::Status::stopped());
    EXPECT_EQ(s.stats(), measurement::ReceiverSnapshot{});
    EXPECT_EQ(s.serviceName(), "Studio");
    EXPECT_FALSE(s.isListening());
}

// The second start comes when the session already listens. A restart would show as a third status
// or as a second "listen" entry; both are checked.
TEST_F(ReceiverSessionTest, StartingTwiceDoesNothingTheSecondTime) {
    ReceiverSession& s = make();
    recordStatuses();
    s.start();
    s.setBridge(bridgeUp());
    s.start();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"waitingForCable", "listening"}));
    EXPECT_EQ(world.listeners, 1);
    EXPECT_EQ(std::count(world.log.begin(), world.log.end(), "listen 47520 7"), 1);
}

struct BridgeCase {
    const char* name;
    std::optional<discovery::BridgeState> bridge;
    Case expected;
};
// GoogleTest finds this function by the type of the parameter and prints the short name in place
// of the bytes of the struct.
void PrintTo(const BridgeCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiverSessionBridgeTest : public ReceiverSessionTest,
                                  public ::testing::WithParamInterface<BridgeCase> {};

TEST_P(ReceiverSessionBridgeTest, ListensAndAdvertisesOnlyOnAnUpBridgeWithAnIndex) {
    ReceiverSession& s = make();
    s.start();
    s.setBridge(GetParam().bridge);
    EXPECT_EQ(s.status().kind(), GetParam().expected);
    // The count of live fakes is compared along with the session's own answers, so a listener left
    // behind is noticed even if the session claims to have none.
    const bool listens = GetParam().expected == Case::listening;
    EXPECT_EQ(s.isListening(), listens);
    EXPECT_EQ(s.isAdvertising(), listens);
    EXPECT_EQ(world.listeners, listens ? 1 : 0);
    EXPECT_EQ(world.advertisements, listens ? 1 : 0);
}

// Index 0 is no valid interface, so a bridge that is up but has it must be treated like a missing
// cable. The names become part of the test names and may therefore hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Bridges, ReceiverSessionBridgeTest,
                         ::testing::Values(BridgeCase{"none", std::nullopt, Case::waitingForCable},
                                           BridgeCase{"linkDown", bridgeUp(7, false), Case::waitingForCable},
                                           BridgeCase{"indexZero", bridgeUp(0, true), Case::waitingForCable},
                                           BridgeCase{"up", bridgeUp(7, true), Case::listening}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiverSessionTest, AdvertisesThePanelOfTheBuiltInScreenAndLogsIt) {
    // The external screen is put first, where the fake's main screen is taken from. A session that
    // advertised the main or the first screen would publish 1920 × 1080 and fail.
    world.screens = {builtIn(1920, 1080, 60), builtIn(1728, 1117, 120)};
    world.screens[0].isBuiltIn = false;
    listening();
    EXPECT_TRUE(world.saw("advertise Studio 47520 7"));
    const auto panel = link::PanelGeometry::fromTXTRecord(world.txt);
    ASSERT_TRUE(panel);
    EXPECT_EQ(*panel, link::PanelGeometry::fromScreen(world.screens[1]));
    EXPECT_TRUE(logged("Listening on veth0 (index 7)"));
    EXPECT_TRUE(logged("Advertising screen 1728×1117 pt @2x, notch 0 pt, 120 Hz"));
}

TEST_F(ReceiverSessionTest, ABridgeUpdateOfTheAddressesAloneRestartsNothing) {
    listening();
    auto moved = bridgeUp();
    // Index and state stay the same, and these decide where the session listens. Restarting for an
    // address would interrupt a service that is still reachable.
    moved.addresses = {"10.0.0.9", "fe80::2%veth0"};
    session->setBridge(moved);
    EXPECT_EQ(std::count(world.log.begin(), world.log.end(), "listen 47520 7"), 1);
    EXPECT_FALSE(world.saw("withdraw"));
    // A new index is another interface, so the listener has to be opened again. One advertisement
    // remains, which shows that the earlier one was withdrawn.
    session->setBridge(bridgeUp(8));
    EXPECT_TRUE(world.saw("listen 47520 8"));
    EXPECT_EQ(world.advertisements, 1);
}

TEST_F(ReceiverSessionTest, ThePulledCableStopsListeningAndAdvertising) {
    listening();
    session->setBridge(bridgeUp(7, false));
    EXPECT_EQ(session->status().kind(), Case::waitingForCable);
    EXPECT_EQ(world.listeners, 0);
    EXPECT_EQ(world.advertisements, 0);
}

struct FailureCase {
    const char* name;
    bool listenFails;
    std::string advertiseFailure;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiverSessionFailureTest : public ReceiverSessionTest,
                                   public ::testing::WithParamInterface<FailureCase> {};

// In the second case listening succeeds and advertising then fails, so the listener already open
// has to be given back: a failed session must not accept senders.
TEST_P(ReceiverSessionFailureTest, ListeningOrAdvertisingThatFailsShowsTheErrorWithNothingListening) {
    world.listenFailure = GetParam().listenFails ? "x" : "";
    world.advertiseFailure = GetParam().advertiseFailure;
    make().start();
    session->setBridge(bridgeUp());
    ASSERT_EQ(session->status().kind(), Case::failed);
    // For the listener the expected text is taken from an equal error, because the system's
    // wording for "address in use" differs between machines.
    const std::string expected = GetParam().listenFails
                                     ? std::string(link::TransportError::system("bind", EADDRINUSE).what())
                                     : GetParam().advertiseFailure;
    EXPECT_EQ(session->status().text(), expected);
    EXPECT_EQ(world.listeners, 0);
    EXPECT_EQ(world.advertisements, 0);
    // The next bridge change tries again.
    world.listenFailure.clear();
    world.advertiseFailure.clear();
    // The index differs from the failed attempt, so this counts as a change of the bridge.
    session->setBridge(bridgeUp(9));
    EXPECT_EQ(session->status().kind(), Case::listening);
}

INSTANTIATE_TEST_SUITE_P(Failures, ReceiverSessionFailureTest,
                         ::testing::Values(FailureCase{"listener", true, ""},
                                           FailureCase{"advertiser", false,
                                                       "DNS-SD register failed: Daemon not running"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiverSessionTest, ARegistrationThatFailsLaterShowsFailedWithItsDescription) {
    listening();
    // Called after the registration seemed to work, as happens when the daemon answers late. The
    // session has to take down the listener too and not just the advertisement.
    world.advertisementFailed("DNS-SD register failed: Local name collision");
    EXPECT_EQ(session->status(),
              ReceiverSession::Status::failed("DNS-SD register failed: Local name collision"));
    EXPECT_EQ(world.listeners, 0);
    EXPECT_EQ(world.advertisements, 0);
}

TEST_F(ReceiverSessionTest, AScreenChangeUpdatesTheAdvertisedPanel) {
    listening();
    // The list is replaced first and the notification sent afterwards, because the session reads
    // the screens when it is notified.
    world.screens = {builtIn(1512, 982, 60)};
    world.screensChanged();
    EXPECT_TRUE(world.saw("update TXT"));
    EXPECT_EQ(link::PanelGeometry::fromTXTRecord(world.txt),
              link::PanelGeometry::fromScreen(world.screens[0]));
    // The record changes on the existing registration. Withdrawing and registering anew would make
    // the service disappear for a moment.
    EXPECT_EQ(world.advertisements, 1);
}

TEST_F(ReceiverSessionTest, AHelloShowsTheSenderFullScreenOnceTheApplicationIsActive) {
    // Set before the session is made. The 25 ms become 25 × 1,000,000 = 25,000,000 ns in the
    // pacing entry, which is already there before the hello.
    defaults.preset("smoothMotionFloorMillis", std::int64_t{25});
    listening();
    recordStatuses();
    world.active = false;
    Sender sender;
    world.accept(sender.pair.server);
    ASSERT_TRUE(runUntil([&] { return session->hasConnection(); }));
    EXPECT_EQ(session->status().kind(), Case::listening); // nothing shown before the hello
    EXPECT_TRUE(logged("Sender connected from " + sender.peer()));
    EXPECT_EQ(world.pacing, std::vector<std::string>{"paced 25000000"});
    sender.hello();
    ASSERT_TRUE(runUntil([&] { return world.saw("activate"); }));
    // The window exists by now, but a sender is not called shown until the application is active;
    // until then it counts as paused.
    EXPECT_EQ(session->status(), ReceiverSession::Status::paused(sender.peer()));
    EXPECT_TRUE(world.request.fullScreen);
    EXPECT_EQ(world.request.screen, world.screens[0]);
    // The state and the notification are separate in the fake, so both are set, in the order a
    // real system would: state first.
    world.active = true;
    world.activationChanged(true);
    EXPECT_EQ(session->status(), ReceiverSession::Status::showing(sender.peer()));
    // The whole order matters. The driver is paused before it starts, so nothing is drawn before
    // activation; the ticks and the activity begin only once the application is active, and the
    // driver runs last. "present" appears twice because the window is ordered forward again on
    // activation.
    EXPECT_EQ(world.since("full-screen window"),
              (std::vector<std::string>{"full-screen window", "look up 127.0.0.1 on 7", "driver pause",
                                        "driver start", "observe activation", "present", "activate",
                                        "present", "ticks start",
                                        "activity: Showing another computer's display", "driver run"}));
    EXPECT_EQ(world.refreshIntervals, std::vector<double>{1.0 / 120});
    EXPECT_EQ(statuses(), (std::vector<std::string>{"paused " + sender.peer(), "showing " + sender.peer()}));
    EXPECT_TRUE(logged("Resumed"));
}

// The display laptop names the other laptop by its host name once DNS-SD knows it, by its
// address until then (and for good when nothing answers).
TEST_F(ReceiverSessionTest, TheSenderIsNamedByItsHostNameOnceItIsKnown) {
    listening();
    Sender sender;
    connect(sender);
    ASSERT_EQ(session->status(), ReceiverSession::Status::showing(sender.peer()));
    EXPECT_TRUE(world.saw("look up 127.0.0.1 on 7"));
    ASSERT_TRUE(world.hostFound);
    world.hostFound("laptop-a");
    EXPECT_EQ(session->status(), ReceiverSession::Status::showing("laptop-a"));
    EXPECT_TRUE(logged("The sender at " + sender.peer() + " is laptop-a"));
    world.activationChanged(false);
    EXPECT_EQ(session->status(), ReceiverSession::Status::paused("laptop-a"));

    // A name that arrives for a connection already replaced changes nothing.
    world.activationChanged(true);
    Sender next;
    // The new stream pushes the old connection out. Waiting for the old display to go ensures that
    // the hello meets the new connection.
    world.accept(next.pair.server);
    ASSERT_TRUE(runUntil([&] { return world.saw("display gone"); }));
    next.hello();
    ASSERT_TRUE(runUntil([&] { return session->status() == ReceiverSession::Status::showing(next.peer()); }));
    // A copy is needed, because World's own callback is cleared or overwritten when the third
    // connection starts its lookup.
    auto late = world.hostFound; // the second connection's lookup
    ASSERT_TRUE(late);
    Sender third;
    // The first replacement already left a "display gone" entry. Without clearing the log the next
    // wait would end at once.
    world.log.clear();
    world.accept(third.pair.server);
    ASSERT_TRUE(runUntil([&] { return world.saw("display gone"); }));
    third.hello();
    ASSERT_TRUE(
        runUntil([&] { return session->status() == ReceiverSession::Status::showing(third.peer()); }));
    // The answer belongs to the second connection. If it were accepted, the third sender would be
    // shown under another laptop's name.
    late("laptop-old");
    EXPECT_EQ(session->status(), ReceiverSession::Status::showing(third.peer()));
}

TEST_F(ReceiverSessionTest, SwitchingAwayHidesAndKeepsTheConnectionAndSwitchingBackShows) {
    listening();
    Sender sender;
    connect(sender);
    ASSERT_EQ(session->status().kind(), Case::showing);
    world.log.clear();
    world.activationChanged(false);
    EXPECT_EQ(session->status(), ReceiverSession::Status::paused(sender.peer()));
    // The driver stops drawing before the window leaves the screen. No "renderer shutdown" and no
    // "display gone" follow, as the connection and the window are kept for the return.
    EXPECT_EQ(world.log,
              (std::vector<std::string>{"driver pause", "ticks stop", "activity ends", "order out"}));
    EXPECT_TRUE(logged("Paused: another app is active"));
    EXPECT_TRUE(session->hasConnection());
    EXPECT_EQ(world.activities, 0);
    world.log.clear();
    world.activationChanged(true);
    EXPECT_EQ(session->status(), ReceiverSession::Status::showing(sender.peer()));
    EXPECT_EQ(world.log,
              (std::vector<std::string>{"present", "ticks start",
                                        "activity: Showing another computer's display", "driver run"}));
}

TEST_F(ReceiverSessionTest, TheRefreshIntervalFollowsTheWindowsScreen) {
    // Pairs of the screen's reported rate and the interval that must result: 30 Hz is raised to
    // 60, a rate of 0 is taken as 120, and 120 and 144 are used as they are.
    const std::vector<std::pair<double, double>> cases{
        {120, 1.0 / 120}, {30, 1.0 / 60}, {0, 1.0 / 120}, {144, 1.0 / 144}};
    for (const auto& [rate, interval] : cases) {
        // The object stays the same and only its contents change, so references to it remain
        // valid. The session of the previous round is already gone; if it were not, its fakes
        // would lower the fresh counters below zero.
        world = World{};
        world.screens = {builtIn(1728, 1117, 120)};
        world.screenRate = rate;
        listening();
        Sender sender;
        connect(sender);
        EXPECT_EQ(world.refreshIntervals, std::vector<double>{interval}) << rate;
        session.reset();
    }
}

TEST_F(ReceiverSessionTest, ReportsGoToTheSenderOnlyWhileShowing) {
    listening();
    Sender sender;
    connect(sender);
    world.activationChanged(false);
    world.tick(); // paused: no reports
    // A local settings change goes out on the same queue as reports: it marks where the paused tick ended.
    defaults.setBoolean("showsStatistics", true);
    world.activationChanged(true);
    world.tick(); // showing: one display and one pace report
    const auto code = [](link::MessageType type) { return static_cast<std::uint32_t>(type); };
    // Records arrive in the order they were queued. Had the paused tick sent its reports, one of
    // them would come first, ahead of the settings.
    EXPECT_EQ(sender.nextType(), code(link::MessageType::settings));
    EXPECT_EQ(sender.nextType(), code(link::MessageType::displayReport));
    EXPECT_EQ(sender.nextType(), code(link::MessageType::paceReport));
}

TEST_F(ReceiverSessionTest, StatisticsArePublishedEveryTickAndEqualValuesSignalNothing) {
    listening();
    QSignalSpy changes(session.get(), &ReceiverSession::statsChanged);
    Sender sender;
    connect(sender);
    world.tick();
    // Whether one tick after a bare hello measures anything is left open. What is fixed is the
    // rule: a signal when the values differ from the initial ones, none when they are equal.
    EXPECT_EQ(changes.count(), session->stats() == measurement::ReceiverSnapshot{} ? 0 : 1);
    session->stop();
    EXPECT_EQ(session->stats(), measurement::ReceiverSnapshot{});
    // The stop has dropped the timer's handle, so no later tick can publish statistics for a
    // connection that is gone.
    EXPECT_FALSE(world.tick);
    const int afterStop = changes.count();
    session->stop(); // already zero
    EXPECT_EQ(changes.count(), afterStop);
}

TEST_F(ReceiverSessionTest, TheLoopbackTestOpensAQuarterSizeWindowWithoutWaitingForActivation) {
    listening();
    world.log.clear();
    world.active = false;
    session->startLoopback();
    // The old listener is closed before the loopback one opens, since both use the same port.
    // Nothing is advertised afterwards, because the sender runs on this machine.
    EXPECT_EQ(world.log, (std::vector<std::string>{"stop listening", "withdraw", "listen 47520 loopback"}));
    EXPECT_EQ(session->status().kind(), Case::listening);
    EXPECT_EQ(session->presentation(), ReceiverSession::Presentation::window);
    EXPECT_EQ(world.advertisements, 0);
    Sender sender;
    connect(sender, 3456, 2160);
    EXPECT_EQ(session->status(), ReceiverSession::Status::showing(sender.peer()));
    EXPECT_FALSE(world.request.fullScreen);
    EXPECT_EQ(world.request.frameWidth, 3456);
    EXPECT_EQ(world.request.frameHeight, 2160);
    // A quarter of the frame on each side: 3456 / 4 = 864 and 2160 / 4 = 540. The aspect keeps the
    // full numbers.
    EXPECT_EQ(world.request.contentWidth, 864);
    EXPECT_EQ(world.request.contentHeight, 540);
    EXPECT_EQ(world.request.aspectWidth, 3456);
    EXPECT_EQ(world.request.aspectHeight, 2160);
    EXPECT_FALSE(world.saw("observe activation"));
}

TEST_F(ReceiverSessionTest, ALoopbackStartThatCannotListenLeavesTheSessionStopped) {
    listening();
    // Set after the session is already listening, so only the loopback attempt fails. The caller
    // gets the exception, and the session ends up stopped, with the earlier listener not restored.
    world.listenFailure = "in use";
    EXPECT_THROW(session->startLoopback(), link::TransportError);
    EXPECT_EQ(session->status().kind(), Case::stopped);
    EXPECT_EQ(world.listeners, 0);
}

TEST_F(ReceiverSessionTest, ASecondSenderReplacesTheShownOne) {
    listening();
    Sender first;
    connect(first);
    world.log.clear();
    Sender second;
    world.accept(second.pair.server);
    ASSERT_TRUE(runUntil([&] { return world.saw("display gone"); }));
    // The old connection is taken down completely before its display goes: observation, driver,
    // ticks and activity end, the window leaves the screen, and the renderer is shut down before
    // the driver is stopped.
    EXPECT_EQ(world.log, (std::vector<std::string>{"stop observing activation", "driver pause", "ticks stop",
                                                   "activity ends", "order out", "renderer shutdown",
                                                   "driver stop", "display gone", "ticks given"}));
    // Returns only once reading fails.
    first.typesUntilEnd(); // its stream is closed
    // The second sender is accepted but has not said hello, so the session does not name or show
    // it yet.
    EXPECT_EQ(session->status().kind(), Case::listening);
    second.hello();
    ASSERT_TRUE(runUntil([&] { return session->status().kind() == Case::showing; }));
    EXPECT_EQ(session->status().text(), second.peer());
}

TEST_F(ReceiverSessionTest, ASenderThatLeavesTakesTheSessionBackToListening) {
    listening();
    Sender sender;
    connect(sender);
    // The far end just closes the stream, without a farewell record. The session learns of it
    // through the main loop, hence the wait.
    sender.pair.client->close();
    ASSERT_TRUE(runUntil([&] { return !session->hasConnection(); }));
    EXPECT_EQ(session->status().kind(), Case::listening);
    EXPECT_TRUE(world.saw("driver stop"));
    bool disconnected = false;
    for (const auto& entry : log->entries()) {
        // Compared by its start only, as the reason that follows depends on how the stream ended.
        disconnected |= entry.message.rfind("Sender disconnected: ", 0) == 0;
    }
    EXPECT_TRUE(disconnected);
    // The link going down ends the connection at once: the last picture leaves the screen
    // without waiting for the connection to time out.
    Sender next;
    connect(next);
    ASSERT_EQ(session->status().kind(), Case::showing);
    world.log.clear();
    session->setBridge(bridgeUp(7, false));
    // Checked without running the main loop: the connection has to be closed by the time setBridge
    // returns.
    EXPECT_FALSE(session->hasConnection());
    EXPECT_EQ(session->status().kind(), Case::waitingForCable);
    EXPECT_TRUE(world.saw("order out"));
    EXPECT_TRUE(world.saw("driver stop"));
    EXPECT_TRUE(logged("The link went down: closing the connection"));
}

TEST_F(ReceiverSessionTest, ARendererThatCannotBeMadeClosesTheStreamAndShowsFailed) {
    listening();
    world.refusePipeline = true;
    Sender sender;
    world.accept(sender.pair.server);
    ASSERT_TRUE(runUntil([&] { return session->status().kind() == Case::failed; }));
    EXPECT_EQ(session->status().text(), "No OpenGL device");
    EXPECT_FALSE(session->hasConnection());
    // The sender got no record, not even an answer to a hello, so it cannot mistake the session
    // for one that works. The empty list also needs the stream to have been closed.
    EXPECT_TRUE(sender.typesUntilEnd().empty());
}

TEST_F(ReceiverSessionTest, EscapeInTheFullScreenWindowStopsTheSession) {
    listening();
    recordStatuses();
    Sender sender;
    connect(sender);
    seen.clear();
    world.exit();
    EXPECT_EQ(session->status().kind(), Case::stopped);
    // A detour through "listening" would show as a further entry, since the recorder notes each
    // status signal.
    EXPECT_EQ(statuses(), std::vector<std::string>{"stopped"}); // straight there
    EXPECT_EQ(world.listeners, 0);
    EXPECT_EQ(world.advertisements, 0);
    EXPECT_FALSE(session->hasConnection());
    // An observer left in place would let a screen change reach a session that has stopped.
    EXPECT_FALSE(world.screensChanged);
}

TEST_F(ReceiverSessionTest, SettingsFromTheSenderAreStoredAndApplied) {
    listening();
    Sender sender;
    connect(sender);
    link::SharedSettings settings{true, false, true, 10};
    link::RecordIO::write(*sender.pair.client, link::WireFormat::encodeSettings(settings));
    // The first pacing entry was made when the connection was accepted and the second comes from
    // the received settings, so a count of two means that they have been applied.
    ASSERT_TRUE(runUntil([&] { return world.pacing.size() == 2; }));
    // The floor of 10 ms is passed on as 10 × 1,000,000 = 10,000,000 ns.
    EXPECT_EQ(world.pacing.back(), "immediate 10000000");
    EXPECT_EQ(settings::SharedSettingsStore::load(defaults), settings);
}

TEST_F(ReceiverSessionTest, TurningTheFixedRefreshRateOffWhileShowingDropsTheTicksUntilItIsOnAgain) {
    listening();
    Sender sender;
    connect(sender);
    ASSERT_TRUE(session->holdsRefreshRate());
    // The session reacts to the changed default within the call, so the results are checked
    // without running the main loop. The connection and the window are not touched.
    defaults.setBoolean("fixedRefreshRate", false);
    EXPECT_FALSE(session->holdsRefreshRate());
    EXPECT_EQ(world.tickSources, 0);
    EXPECT_TRUE(logged("Fixed 120 Hz off", platform::LogCategory::display));
    defaults.setBoolean("fixedRefreshRate", true);
    EXPECT_TRUE(session->holdsRefreshRate());
    EXPECT_TRUE(logged("Fixed 120 Hz on", platform::LogCategory::display));
    // A local change goes to the sender.
    EXPECT_EQ(sender.nextType(), static_cast<std::uint32_t>(link::MessageType::settings));
}

TEST_F(ReceiverSessionTest, WithoutFixedRefreshRateAPresentedConnectionHoldsNoTicks) {
    // Set before the session exists, so this covers the initial value, where the test above covers
    // a change while showing.
    defaults.preset("fixedRefreshRate", false);
    listening();
    Sender sender;
    connect(sender);
    EXPECT_EQ(session->status().kind(), Case::showing);
    EXPECT_FALSE(session->holdsRefreshRate());
}

TEST_F(ReceiverSessionTest, StopEndsEverythingAndPublishesZeroStatistics) {
    listening();
    recordStatuses();
    Sender sender;
    connect(sender);
    seen.clear();
    session->stop();
    EXPECT_EQ(statuses(), std::vector<std::string>{"stopped"});
    EXPECT_EQ(world.listeners, 0);
    EXPECT_EQ(world.advertisements, 0);
    // The activity and the tick source belong to the shown connection. Both have to end with it,
    // or the machine would go on behaving as if a display were shown.
    EXPECT_EQ(world.activities, 0);
    EXPECT_EQ(world.tickSources, 0);
    EXPECT_FALSE(session->hasConnection());
    // Bridge changes are no longer followed; a new start is possible.
    session->setBridge(bridgeUp(9));
    EXPECT_EQ(world.listeners, 0);
    // No bridge is passed after this start, yet the session listens at once: it keeps the last
    // known bridge across a stop.
    session->start();
    EXPECT_EQ(session->status().kind(), Case::listening);
}

} // namespace
} // namespace orvane::session

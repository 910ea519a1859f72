/*
 * Builds an AppModel on fakes and keeps hold of the callbacks it registers, so that a test can
 * fire them by hand. make() fills the platform table with functions that store what the model
 * passes in, and methods such as browsed(), reportBridge() and receiverTick() later call the
 * stored functions; they fail an assertion while there is nothing stored. The sender's connections
 * end either in a server end that is merely kept or, with loopToReceiver, in the model's own
 * receiver session. The platform functions point back into this object, so the model has to go
 * before the state they use.
 */
#include "ui/ModelWorld.h"

#include "fakes/FakeBrowse.h"
#include "fakes/LoopbackPair.h"
#include "link/RecordIO.h"
#include "link/TransportError.h"
#include "link/WireFormat.h"
#include "measurement/StatsRecorder.h"
#include "platform/CancellationError.h"
#include "platform/HostTime.h"
#include "platform/qt/QtTestSupport.h"
#include "program/HeadlessReceiverPipeline.h"
#include "sender/DisplayShape.h"

#include <chrono>
#include <gtest/gtest.h>
#include <utility>

namespace orvane::ui::testing {

using namespace std::chrono_literals;
using link::PanelGeometry;
using sender::DisplayShape;

// The receiver session's fakes.
struct ModelWorld::Receiver {
    // Stored when the session starts to listen and empty until then; connectSender() and the
    // looped connect hand their server ends to it.
    session::ReceiverSession::Accept accept;
    bool active = true;
    std::function<void(bool)> activationChanged;
    // The action of the running repeat, or empty once the session has released its handle.
    std::function<void()> tick;
    std::function<void()> delayed; // a focus loss waiting out its grace
    // Numbers the delays, so that the handle of an older one can tell that it has been replaced.
    int delays = 0;

    class Listener : public session::ReceiverSession::Listener {};
    class Advertisement : public session::ReceiverSession::Advertisement {
    public:
        void updateTXT(const link::TXTDictionary&) override {}
    };
    class Screens : public platform::Screens {
    public:
        std::vector<platform::ScreenInfo> screens() const override { return {screen()}; }
        std::optional<platform::ScreenInfo> mainScreen() const override { return screen(); }
        // The callback is dropped: the one built-in screen never changes during a test.
        void setOnChange(std::function<void()>) override {}
        static platform::ScreenInfo screen() {
            platform::ScreenInfo s;
            s.frameWidth = 1728;
            s.frameHeight = 1117;
            s.backingScale = 2;
            s.maximumFramesPerSecond = 120;
            s.displayIdentifier = 1;
            s.isBuiltIn = true;
            s.physicalWidthMillimeters = 345;
            s.physicalHeightMillimeters = 223;
            return s;
        }
    };
    class Activation : public session::ReceiverSession::Activation {
    public:
        explicit Activation(Receiver& r)
            : r_(r) {}
        bool isActive() const override { return r_.active; }
        void activate() override {}
        void setOnChange(std::function<void(bool)> onChange) override {
            r_.activationChanged = std::move(onChange);
        }

    private:
        // Refers to the Receiver instead of copying the flag, so isActive() follows every
        // setActive().
        Receiver& r_;
    };
    class Ticks : public receiver::RefreshTickSource {
    public:
        // No refresh tick ever comes from here, so nothing in a test may wait for one.
        void start(std::shared_ptr<receiver::DisplayTicks>) override {}
        void stop() override {}
    };
    class Display : public session::ReceiverDisplay {
    public:
        void setOnExit(std::function<void()>) override {}
        void present() override {}
        void orderOut() override {}
        double screenRefreshRate() const override { return 120; }
        std::unique_ptr<receiver::RefreshTickSource> refreshTicks() override {
            return std::make_unique<Ticks>();
        }
        void startDriver() override {}
        void setDriverPaused(bool) override {}
        void stopDriver() override {}
    };
    // Frames land in host memory and count as presented on arrival, on a 120 Hz screen.
    class Pipeline : public program::HeadlessReceiverPipeline {
    public:
        using HeadlessReceiverPipeline::HeadlessReceiverPipeline;
        std::unique_ptr<session::ReceiverDisplay>
        makeDisplay(const session::ReceiverDisplay::Request&) override {
            return std::make_unique<Display>();
        }
    };

    // The flag is taken by reference and read at each listen, so a test can change it after
    // make(). It and this Receiver must outlive the session that uses the result.
    session::ReceiverSession::Platforms platforms(const bool& refuseListening) {
        session::ReceiverSession::Platforms p;
        p.listen = [this, &refuseListening](std::uint16_t, std::optional<std::uint32_t>,
                                            session::ReceiverSession::Accept a) {
            // Throws before the new accept is stored, so a refused listen leaves nothing to
            // connect to.
            if (refuseListening) {
                throw link::TransportError::system("bind", EADDRINUSE);
            }
            accept = std::move(a);
            return std::make_unique<Listener>();
        };
        p.advertise = [](const std::string&, std::uint16_t, std::uint32_t, const link::TXTDictionary&,
                         std::function<void(const std::string&)>) {
            return std::make_unique<Advertisement>();
        };
        p.screens = std::make_shared<Screens>();
        p.makePipeline = [](std::shared_ptr<measurement::ReceiverStats> stats) {
            return std::make_unique<Pipeline>(std::move(stats));
        };
        p.activation = std::make_shared<Activation>(*this);
        p.beginActivity = [](const std::string&) { return std::shared_ptr<void>(); };
        p.repeat = [this](std::chrono::milliseconds, std::function<void()> action) -> std::shared_ptr<void> {
            tick = std::move(action);
            // The pointer is null but still has a deleter, which runs when the last owner lets go;
            // that is how releasing the handle stops the repeat. The handle tests as false, so it
            // cannot be checked for null to see whether a repeat is running.
            return std::shared_ptr<void>(nullptr, [this](void*) { tick = nullptr; });
        };
        p.after = [this](std::chrono::milliseconds, std::function<void()> action) -> std::shared_ptr<void> {
            delayed = std::move(action);
            const int id = ++delays;
            return std::shared_ptr<void>(nullptr, [this, id](void*) {
                // Only the newest delay may clear the stored action. If delay 2 is stored in the
                // variable that held delay 1's handle, handle 1 is released after action 2 was
                // set; delays is then 2, not 1, and action 2 survives.
                if (delays == id) {
                    delayed = nullptr;
                }
            });
        };
        p.computerName = "Studio";
        return p;
    }
};

ModelWorld::ModelWorld()
    : receiver_(std::make_unique<Receiver>()) {
    orvane::testing::application();
    PanelGeometry notched = link::defaultReceiverPanel;
    notched.notchHeight = 32;
    // Offers a mode for both shapes of both panels, with and without the notch. A test that uses
    // another panel has to add its modes here.
    displays->modes = {
        fakes::FakeDisplayPlatform::modeFor(link::defaultReceiverPanel, DisplayShape::fullPanel),
        fakes::FakeDisplayPlatform::modeFor(link::defaultReceiverPanel, DisplayShape::belowNotch),
        fakes::FakeDisplayPlatform::modeFor(notched, DisplayShape::fullPanel),
        fakes::FakeDisplayPlatform::modeFor(notched, DisplayShape::belowNotch)};
    displays->onCreate = [this](const platform::TaskCancellation&) {
        // Each display created gets a new ID. The counter starts at 5, so the first is 6 and the
        // tenth 15, just the range listed as capturable below; an eleventh display would have no
        // capture to match.
        displays->nextDisplayID = ++nextDisplayID_;
    };
    captures->displays = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
}

ModelWorld::~ModelWorld() {
    // Destroying the model releases its handles, whose deleters write to onBridge_ and to the
    // Receiver, so both must still be alive here.
    model_.reset();
}

// The switches and recordingFolder are read when the model calls these functions, not now, so a
// test may change them between steps.
app::AppModel& ModelWorld::make() {
    app::AppModel::Platforms p;
    auto& s = p.sender;
    s.displays = displays;
    s.captures = [c = captures](const sender::DisplayConnection&) { return c; };
    s.browse = [this](std::uint32_t, session::SenderSession::BrowseChange change) {
        onBrowse_ = std::move(change);
        return std::make_unique<fakes::FakeBrowse>();
    };
    // The parameters are taken by value because the coroutine can be suspended long after the
    // caller's arguments are gone.
    s.resolve = [this](std::string, std::uint32_t, double,
                       platform::CancellationToken token) -> platform::Task<discovery::ResolvedService> {
        if (resolveHangs) {
            // Sleeps on the fake clock, which secondPasses() moves by one second, so a day does
            // not run out by accident. Even if it did, the throw below keeps a service from being
            // returned.
            co_await clock.sleep(token, std::chrono::hours(24));
            throw platform::CancellationError();
        }
        discovery::ResolvedService service;
        service.addresses = {link::SocketAddress::ipv4Loopback(47520)};
        co_return service;
    };
    s.connect = [this](const std::vector<link::SocketAddress>&, std::uint32_t,
                       const link::HelloMessage& hello,
                       const platform::TaskCancellation&) -> std::shared_ptr<link::TCPStream> {
        if (refuseConnections) {
            throw link::TransportError::unresolvable("receiver");
        }
        fakes::LoopbackPair pair;
        if (loopToReceiver) {
            // The receiver's listener thread would hand it over; the connect worker does here.
            session::ReceiverSession::Accept accept;
            {
                std::lock_guard lock(mutex_);
                accept = receiver_->accept;
            }
            if (!accept) {
                throw link::TransportError::unresolvable("127.0.0.1");
            }
            // The receiver must own its end before the hello is written, since the read that
            // follows blocks until someone answers. The client handed back is already past the
            // hello exchange.
            accept(pair.server);
            link::RecordIO::write(*pair.client, link::WireFormat::encodeHello(hello));
            const auto reply = link::RecordIO::read(*pair.client);
            if (link::WireFormat::typeCode(reply) !=
                static_cast<std::uint32_t>(link::MessageType::helloReply)) {
                throw link::TransportError::unresolvable("127.0.0.1");
            }
        } else {
            std::lock_guard lock(mutex_);
            // Kept so that the far end lives as long as this object; nothing here answers on it.
            receiverEnds_.push_back(pair.server);
        }
        return pair.client;
    };
    s.sleep = [this](platform::CancellationToken token, std::chrono::milliseconds d) {
        return clock.sleep(std::move(token), d);
    };
    s.reveal = [](const std::filesystem::path&) {};
    s.makeStatsRecorder = [this] {
        return measurement::StatsRecorder::create(recordingFolder, measurement::StatsRecorder::Clock::now());
    };
    // Writes no file; the model only gets a path to report.
    s.writeTiming = [](measurement::FrameTimingRecorder&) {
        return std::filesystem::path("/tmp/timing.csv");
    };
    p.receiver = receiver_->platforms(refuseListening);
    p.monitorBridge = [this](discovery::BridgeMonitor::OnChange onChange) -> std::shared_ptr<void> {
        onBridge_ = std::move(onChange);
        // Reports no bridge at once, while the model is still inside this call, so a test starts
        // from a known state and reportBridge() brings the first real one.
        onBridge_(std::nullopt);
        return std::shared_ptr<void>(nullptr, [this](void*) { onBridge_ = nullptr; });
    };
    model_ = std::make_unique<app::AppModel>(defaults, std::move(p));
    return *model_;
}

void ModelWorld::reportBridge(std::optional<discovery::BridgeState> bridge) {
    // A failed assertion ends only this helper, and the calling test goes on. The same holds for
    // the other helpers that assert.
    ASSERT_TRUE(onBridge_);
    onBridge_(bridge);
}

discovery::BridgeState ModelWorld::bridgeUp(std::vector<std::string> addresses) {
    return discovery::BridgeState{"thunderbolt0", 4, true, std::move(addresses)};
}

void ModelWorld::browsed(std::vector<std::string> names) {
    ASSERT_TRUE(onBrowse_);
    onBrowse_(names);
}

void ModelWorld::secondPasses() {
    // The clock moves first, which makes the sleeps due; the few real milliseconds of event loop
    // then let the woken work run.
    clock.advance(1s);
    orvane::testing::runFor(5ms);
}

void ModelWorld::receiverTick() {
    ASSERT_TRUE(receiver_->tick);
    receiver_->tick();
}

void ModelWorld::deliverFrame() {
    auto stream = captures->lastStream();
    ASSERT_TRUE(stream);
    sender::CapturedFrame frame;
    // Sized from the stream's own configuration, so the frame fits whichever mode the sender
    // chose. Only a 64 by 64 corner is marked as changed.
    frame.pixelBuffer = std::make_shared<fakes::FakeCaptureImage>(
        static_cast<int>(stream->configuration.width), static_cast<int>(stream->configuration.height));
    frame.dirtyRects = {sender::DirtyRect{0, 0, 64, 64}};
    frame.captureTime = platform::HostTime::now();
    stream->deliver(frame);
}

void ModelWorld::setActive(bool active) {
    // Set before the callback runs, so a session that asks isActive() from inside it gets the new
    // state.
    receiver_->active = active;
    if (receiver_->activationChanged) {
        receiver_->activationChanged(active);
    }
    // The screens' focus losses last: the grace a desktop's blip gets has passed.
    if (!active && receiver_->delayed) {
        // Taken out before it is called: the action may release its own handle, which clears
        // delayed and would destroy the function while it runs.
        auto pending = std::exchange(receiver_->delayed, nullptr);
        pending();
    }
}

void ModelWorld::connectSender() {
    ASSERT_TRUE(receiver_->accept);
    fakes::LoopbackPair pair;
    // Limits the read below, so a receiver that does not answer fails the test instead of hanging
    // it.
    pair.client->setReadTimeout(20);
    receiver_->accept(pair.server);
    // Runs the event loop until the session has taken the connection. The read further down blocks
    // this thread, so nothing that needs the loop can happen after it starts.
    ASSERT_TRUE(orvane::testing::runUntil([&] { return model_->receiver().hasConnection(); }));
    link::HelloMessage hello;
    hello.width = 64;
    hello.height = 48;
    link::RecordIO::write(*pair.client, link::WireFormat::encodeHello(hello));
    EXPECT_EQ(link::WireFormat::typeCode(link::RecordIO::read(*pair.client)),
              static_cast<std::uint32_t>(link::MessageType::helloReply));
    // Holding the client end keeps the connection open after this returns, until dropSender()
    // takes it.
    senders_.push_back(pair.client);
}

void ModelWorld::dropSender() {
    ASSERT_FALSE(senders_.empty());
    // Closed explicitly, so the connection ends even if someone else still shares the stream.
    // Senders leave in reverse order of connecting.
    senders_.back()->close();
    senders_.pop_back();
}

} // namespace orvane::ui::testing

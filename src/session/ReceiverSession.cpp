/*
 * Runs the receiving side: it listens for a sender, keeps one connection at a time and decides
 * when that sender's picture is on the screen. A full-screen session starts and stops listening as
 * the bridge state changes; a loopback session listens at once and shows a window. An accepted
 * stream gets a pipeline from the connection handler, and the sender's hello then creates the
 * display. From there focus changes move the status between showing and paused. The platform hooks
 * can be replaced one by one, and most callbacks hold a QPointer because they may run after the
 * session is gone.
 */
#include "session/ReceiverSession.h"

#include "discovery/BonjourAdvertiser.h"
#include "discovery/HostNameLookup.h"
#include "link/TCPListener.h"
#include "link/WireEncodings.h"
#include "platform/ComputerName.h"
#include "platform/Defaults.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/qt/QtScreens.h"
#include "platform/qt/ScreenSaverInhibitor.h"
#include "receiver/ConnectionHandler.h"
#include "settings/SettingsSync.h"
#include "settings/SharedSettingsStore.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace orvane::session {

namespace {

using platform::Log;
using platform::LogCategory;

// Keeps a TCP listener alive behind the session's interface. The session stops listening by
// destroying this object.
class TCPListening : public ReceiverSession::Listener {
public:
    explicit TCPListening(std::unique_ptr<link::TCPListener> listener)
        : listener_(std::move(listener)) {}

private:
    std::unique_ptr<link::TCPListener> listener_;
};

// Puts the Bonjour advertiser behind the session's interface and passes a transport error on as
// plain text, so the session needs no transport types to report it.
class BonjourAdvertisement : public ReceiverSession::Advertisement {
public:
    BonjourAdvertisement(const std::string& name, std::uint16_t port, std::uint32_t index,
                         const link::TXTDictionary& txt, std::function<void(const std::string&)> onFailed)
        : advertiser_(name, port, index, txt) {
        advertiser_.setOnFailed([onFailed = std::move(onFailed)](const link::TransportError& error) {
            if (onFailed) {
                onFailed(error.what());
            }
        });
    }
    void updateTXT(const link::TXTDictionary& txt) override { advertiser_.updateTXT(txt); }
    bool isAvailable() const override { return advertiser_.isReachable(); }
    void setOnAvailability(std::function<void(bool)> onAvailability) override {
        advertiser_.setOnAvailability(std::move(onAvailability));
    }

private:
    discovery::BonjourAdvertiser advertiser_;
};

// The application's active state as Qt tells it; a program without a GUI application counts as
// always active.
class QtActivation : public ReceiverSession::Activation {
public:
    bool isActive() const override {
        return qGuiApp == nullptr || QGuiApplication::applicationState() == Qt::ApplicationActive;
    }
    void activate() override {} // the window asks for activation when it is presented
    void setOnChange(std::function<void(bool)> onChange) override {
        // The QObject is the context of the signal connection, so replacing it cuts the previous
        // handler off. Passing a null handler therefore just disconnects.
        context_ = std::make_unique<QObject>();
        if (onChange && qGuiApp != nullptr) {
            QObject::connect(
                qGuiApp, &QGuiApplication::applicationStateChanged, context_.get(),
                [onChange](Qt::ApplicationState state) { onChange(state == Qt::ApplicationActive); });
        }
    }

private:
    std::unique_ptr<QObject> context_;
};

std::string describe(const discovery::BridgeState& bridge) {
    return bridge.name + " (index " + std::to_string(bridge.index) + ")";
}

// Whether a new bridge state asks for listening to be set up again: addresses alone do not.
bool differsForListening(const std::optional<discovery::BridgeState>& a,
                         const std::optional<discovery::BridgeState>& b) {
    // A bridge that appears or vanishes counts as a change.
    if (a.has_value() != b.has_value()) {
        return true;
    }
    // Both are empty here, since the check above has ruled out only one being set.
    if (!a) {
        return false;
    }
    return a->name != b->name || a->index != b->index || a->isLinkUp != b->isLinkUp;
}

// Converts the stored floor to nanoseconds: 8 ms becomes 8,000,000. Negative values become 0, and
// the upper bound of 1,000,000 ms gives 10^12, far inside the 64-bit range, so a damaged stored
// value cannot overflow the product.
std::int64_t floorNanos(std::int64_t millis) {
    // The stored floor is one of a few choices; anything else is clamped before multiplying.
    return std::clamp<std::int64_t>(millis, 0, 1'000'000) * 1'000'000;
}

} // namespace

const char* ReceiverSession::Status::name() const {
    switch (case_) {
    case Case::showing:
        return "showing";
    case Case::paused:
        return "paused";
    case Case::failed:
        return "failed";
    case Case::stopped:
        return "stopped";
    case Case::waitingForCable:
        return "waitingForCable";
    case Case::listening:
        return "listening";
    }
    // Reached only if case_ holds none of the values above. The switch has no default, so a
    // compiler can warn when a new case is not handled.
    return "stopped";
}

// Everything that lives as long as one accepted sender. It exists from acceptSender on, but the
// display, the peer and the activity stay empty until the hello arrives and the picture is shown.
struct ReceiverSession::Connection {
    // Not to be used once the handler has closed the connection.
    ReceiverPipeline* pipeline = nullptr; // owned by the connection handler
    std::string peer;                     // set when shown
    std::unique_ptr<ReceiverDisplay> display;
    std::unique_ptr<receiver::RefreshTickSource> refreshRate; // started while it is held
    // Shared by the pipeline, which gets it in acceptSender, and the refresh source, which is
    // started with it in startRefreshRate.
    std::shared_ptr<receiver::DisplayTicks> ticks = std::make_shared<receiver::DisplayTicks>();
    std::shared_ptr<void> activity;
    bool observesActivation = false;
    std::shared_ptr<void> hostLookup; // the sender's host name, while it is looked up
    // Stays 0 unless a host name lookup is made, and lookup numbers start at 1.
    std::uint64_t id = 0;             // tells a late answer for an earlier connection from this one's
    // A focus loss waiting to count: released, it never does.
    std::optional<std::shared_ptr<void>> pendingPause;

    // Stops the source before destroying it; does nothing when none is held, so callers need not
    // check.
    void dropRefreshRate() {
        if (refreshRate) {
            refreshRate->stop();
            refreshRate.reset();
        }
    }
};

// Fills each hook left empty with its real implementation, then reads the service name and builds
// the settings sync and the connection handler. Only makePipeline gets no default here: without it
// makePipeline() throws.
ReceiverSession::ReceiverSession(platform::Defaults& defaults, Platforms platforms, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
    , platforms_(std::move(platforms))
    , receiverStats_(std::make_shared<measurement::ReceiverStats>()) {
    if (!platforms_.listen) {
        platforms_.listen = [](std::uint16_t port, std::optional<std::uint32_t> index, Accept accept) {
            return std::make_unique<TCPListening>(link::TCPListener::create(port, index, std::move(accept)));
        };
    }
    if (!platforms_.advertise) {
        platforms_.advertise = [](const std::string& name, std::uint16_t port, std::uint32_t index,
                                  const link::TXTDictionary& txt,
                                  std::function<void(const std::string&)> onFailed) {
            return std::make_unique<BonjourAdvertisement>(name, port, index, txt, std::move(onFailed));
        };
    }
    if (!platforms_.lookUpHost) {
        platforms_.lookUpHost = [](const std::string& address, std::uint32_t index,
                                   std::function<void(const std::string&)> found) -> std::shared_ptr<void> {
            return std::make_shared<discovery::HostNameLookup>(address, index, std::move(found));
        };
    }
    if (!platforms_.screens) {
        platforms_.screens = std::make_shared<platform::qt::QtScreens>();
    }
    if (!platforms_.activation) {
        platforms_.activation = std::make_shared<QtActivation>();
    }
    if (!platforms_.beginActivity) {
        // One inhibitor serves all activities made by this hook; it is shared so that a handle may
        // outlive the hook itself.
        auto inhibitor = std::make_shared<platform::qt::ScreenSaverInhibitor>();
        platforms_.beginActivity = [inhibitor](const std::string& reason) {
            inhibitor->inhibit(QString::fromStdString(reason));
            // The handle does not delete the inhibitor. Its deleter calls release(), and the
            // captured pointer keeps the object alive until then.
            return std::shared_ptr<void>(inhibitor.get(), [inhibitor](void*) { inhibitor->release(); });
        };
    }
    if (!platforms_.after) {
        platforms_.after = [](std::chrono::milliseconds delay, std::function<void()> action) {
            // The returned handle owns the timer, so the caller must keep it for the action to
            // run. Dropping it early cancels the action, which is how a short focus loss is
            // forgotten.
            auto* timer = new QTimer;
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, timer, std::move(action));
            timer->start(delay);
            // Released from within its own action too: deleted on a later turn of the loop.
            return std::shared_ptr<void>(timer, [](void* t) {
                auto* timer = static_cast<QTimer*>(t);
                // Stopped at once, because deleteLater alone would leave the timer able to fire
                // before it is deleted.
                timer->stop();
                timer->deleteLater();
            });
        };
    }
    if (!platforms_.repeat) {
        platforms_.repeat = [](std::chrono::milliseconds interval, std::function<void()> action) {
            auto timer = std::make_shared<QTimer>();
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(action));
            timer->start(interval);
            // Dropping this handle destroys the timer and so ends the repetition.
            return std::shared_ptr<void>(std::move(timer));
        };
    }

    // Construction: the name, the statistics (above), the settings sync.
    serviceName_ =
        platforms_.computerName.empty() ? platform::ComputerName::current() : platforms_.computerName;
    // The computer's name can come back empty too, and the advertisement needs something to show.
    if (serviceName_.empty()) {
        serviceName_ = platform::ComputerName::fallback;
    }
    QPointer<ReceiverSession> self(this);
    // The first callback sends settings to the connected sender, the second applies them here. The
    // handler is checked because it is created after the sync and destroyed before the other
    // members.
    settingsSync_ = std::make_unique<settings::SettingsSync>(
        defaults_,
        [self](const link::SharedSettings& settings) {
            if (self && self->handler_) {
                self->handler_->sendSettings(settings);
            }
        },
        [self](const link::SharedSettings& settings) {
            if (self) {
                self->applySettings(settings);
            }
        });

    receiver::ConnectionHandler::Events events;
    events.onHello = [this](const std::string& peer, const link::HelloMessage& hello) {
        // show() dereferences connection_, so a hello without a connection is dropped.
        if (connection_) {
            show(static_cast<int>(hello.width), static_cast<int>(hello.height), peer);
        }
    };
    events.onClosed = [this](const std::string&, const std::string& error) {
        Log::info(LogCategory::transport, "Sender disconnected: " + error);
        closeConnection();
    };
    events.onRefused = [this](const std::string&, const std::string& error) {
        setStatus(Status::failed(error));
    };
    handler_ = std::make_unique<receiver::ConnectionHandler>(
        receiverStats_, [this] { return makePipeline(); },
        [this](std::function<void()> action) {
            // Queued, so the action runs on the session's thread from a later turn of its event
            // loop. Qt discards calls still waiting when the session is destroyed.
            QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
        },
        std::move(events));
}

ReceiverSession::~ReceiverSession() {
    // Keeps closeConnection from setting a new status and emitting a signal during destruction.
    // The handler goes last because closeConnection still calls it.
    stopping_ = true;
    platforms_.screens->setOnChange(nullptr);
    stopListening();
    closeConnection();
    statsTimer_.reset();
    handler_.reset();
}

// True from a successful startRefreshRate until the source is dropped by hiding the picture, by a
// settings change or by the connection's end.
bool ReceiverSession::holdsRefreshRate() const {
    return connection_ && connection_->refreshRate != nullptr;
}

// Emits only on a real change, so callers may set the same status again freely.
void ReceiverSession::setStatus(Status status) {
    if (status == status_) {
        return;
    }
    status_ = std::move(status);
    emit statusChanged();
}

void ReceiverSession::setStats(const measurement::ReceiverSnapshot& stats) {
    if (stats == stats_) {
        return;
    }
    stats_ = stats;
    emit statsChanged();
}

// Begins the full-screen session. Does nothing unless the session is stopped, unlike
// startLoopback, which first ends whatever is running.
void ReceiverSession::start() {
    if (status_.kind() != Status::Case::stopped) {
        return;
    }
    presentation_ = Presentation::fullScreen;
    // Must come before followBridge, which replaces it with the listening or failed status.
    // Leaving stopped also matters for acceptSender, which turns senders away in that state.
    setStatus(Status::waitingForCable());
    // From here on setBridge acts on changes. A bridge stored before the start is picked up by the
    // call below.
    followsBridge_ = true;
    followBridge();
    QPointer<ReceiverSession> self(this);
    platforms_.screens->setOnChange([self] {
        if (self) {
            self->readvertise();
        }
    });
    observesScreens_ = true;
    startStatisticsTimer();
}

// Begins the windowed session: no bridge, no advertisement and no particular interface. An error
// from listen passes to the caller, with the status still stopped from the call to stop().
void ReceiverSession::startLoopback() {
    stop();
    presentation_ = Presentation::window;
    QPointer<ReceiverSession> self(this);
    listener_ = platforms_.listen(port, std::nullopt, [self](std::shared_ptr<link::TCPStream> stream) {
        // Hands the stream over to the session's thread, whatever thread the listener calls from.
        QMetaObject::invokeMethod(
            self.data(),
            [self, stream] {
                if (self) {
                    self->acceptSender(stream);
                }
            },
            Qt::QueuedConnection);
    });
    setStatus(Status::listening());
    startStatisticsTimer();
}

void ReceiverSession::startStatisticsTimer() {
    // The old timer goes first, so two never tick side by side.
    statsTimer_.reset();
    QPointer<ReceiverSession> self(this);
    statsTimer_ = platforms_.repeat(statisticsInterval, [self] {
        if (self) {
            self->statisticsTick();
        }
    });
}

// Stores the state even when the session is not following the bridge, so that a later start()
// finds it. A change of addresses alone is stored without disturbing the listener.
void ReceiverSession::setBridge(std::optional<discovery::BridgeState> bridge) {
    const bool changed = differsForListening(bridge_, bridge);
    bridge_ = std::move(bridge);
    if (followsBridge_ && changed) {
        followBridge();
    }
}

// Drops the listener and advertisement and builds them anew from the stored bridge. While the link
// is up an existing connection is kept, for example when only the index changes; when it is down
// the connection is closed.
void ReceiverSession::followBridge() {
    stopListening();
    // Interface numbering starts at 1, so an index of 0 names no interface to listen on.
    if (bridge_ && bridge_->isLinkUp && bridge_->index != 0) {
        const discovery::BridgeState bridge = *bridge_;
        try {
            QPointer<ReceiverSession> self(this);
            listener_ =
                platforms_.listen(port, bridge.index, [self](std::shared_ptr<link::TCPStream> stream) {
                    QMetaObject::invokeMethod(
                        self.data(),
                        [self, stream] {
                            if (self) {
                                self->acceptSender(stream);
                            } else {
                                stream->close();
                            }
                        },
                        Qt::QueuedConnection);
                });
            const link::PanelGeometry panel = measure();
            // Numbers each advertisement so that late callbacks can be told apart: once number 2
            // is up, a failure reported for number 1 is ignored.
            const std::uint64_t generation = ++advertisement_;
            advertiser_ = platforms_.advertise(serviceName_, port, bridge.index, panel.txtRecord(),
                                               [self, generation](const std::string& error) {
                                                   if (self) {
                                                       self->advertisementFailed(generation, error);
                                                   }
                                               });
            advertiser_->setOnAvailability([self, generation](bool available) {
                if (self) {
                    self->advertisementAvailability(generation, available);
                }
            });
            // The callback reports later changes, so the state at the start is read here.
            advertisingDown_ = !advertiser_->isAvailable();
        } catch (const platform::Error& error) {
            // The listener may already be up when advertising throws. Both are taken down, so that
            // a failed setup leaves no open port behind.
            stopListening();
            setStatus(Status::failed(error.what()));
            return;
        }
        // With a connection the status describes that connection; closeConnection returns to the
        // listening status when it ends.
        if (!connection_) {
            setStatus(listeningStatus());
        }
        Log::info(LogCategory::transport, "Listening on " + describe(bridge));
    } else {
        // Without the link the sender cannot reach us: its last picture leaves the screen now
        // rather than when the connection times out.
        if (connection_) {
            Log::info(LogCategory::transport, "The link went down: closing the connection");
            closeConnection();
        }
        setStatus(Status::waitingForCable());
    }
}

// A failed registration takes the listener down as well, whereas a mere loss of availability keeps
// it.
void ReceiverSession::advertisementFailed(std::uint64_t generation, const std::string& error) {
    if (!advertiser_ || generation != advertisement_) {
        return;
    }
    stopListening();
    setStatus(Status::failed(error));
}

void ReceiverSession::advertisementAvailability(std::uint64_t generation, bool available) {
    if (!advertiser_ || generation != advertisement_) {
        return;
    }
    advertisingDown_ = !available;
    // The listener stays: a sender that knows the address may still come, and once the daemon is
    // back the advertisement is registered again by itself.
    if (!connection_) {
        setStatus(listeningStatus());
    }
}

// The listener may be working while nobody can discover it, and that is reported as a failure with
// the reason.
ReceiverSession::Status ReceiverSession::listeningStatus() const {
    return advertisingDown_ ? Status::failed(discovery::AvahiConnection::daemonMissingText)
                            : Status::listening();
}

void ReceiverSession::stopListening() {
    // The flag belongs to the advertisement dropped below; left set, it would spoil the listening
    // status of a loopback session.
    advertisingDown_ = false;
    listener_.reset();
    advertiser_.reset();
}

// Describes the built-in screen to senders, or the default panel when there is no such screen.
link::PanelGeometry ReceiverSession::measure() {
    const std::optional<platform::ScreenInfo> screen = link::builtInScreen(*platforms_.screens);
    const link::PanelGeometry panel =
        screen ? link::PanelGeometry::fromScreen(*screen) : link::defaultReceiverPanel;
    Log::info(LogCategory::transport,
              "Advertising screen " + std::to_string(panel.width) + "×" + std::to_string(panel.height) +
                  " pt @" + std::to_string(panel.scale) + "x, notch " + std::to_string(panel.notchHeight) +
                  " pt, " + std::to_string(panel.refreshRate) + " Hz");
    return panel;
}

// Updates the running advertisement in place, so the listener, the generation and any connection
// are untouched.
void ReceiverSession::readvertise() {
    if (advertiser_) {
        advertiser_->updateTXT(measure().txtRecord());
    }
}

// Called by the connection handler while it accepts a stream. The handler gets ownership;
// madePipeline_ keeps a plain pointer so that acceptSender can reach the same object.
std::unique_ptr<receiver::ReceivePipeline> ReceiverSession::makePipeline() {
    if (!platforms_.makePipeline) {
        throw platform::Error("No OpenGL device");
    }
    std::unique_ptr<ReceiverPipeline> pipeline = platforms_.makePipeline(receiverStats_);
    // Configured from the user defaults before the receiver starts.
    const link::SharedSettings settings = settings::SharedSettingsStore::load(defaults_);
    pipeline->setPacing(settings.smoothMotion, floorNanos(settings.smoothMotionFloorMillis));
    QPointer<ReceiverSession> self(this);
    // Received settings go through the sync rather than straight to the renderer; they come back
    // through applySettings.
    pipeline->setOnSettings([self](const link::SharedSettings& received) {
        if (self) {
            self->settingsSync_->apply(received);
        }
    });
    madePipeline_ = pipeline.get();
    return pipeline;
}

// A new sender replaces the current one. The old connection is closed before the handler accepts
// the new stream, and connection_ is set only once a pipeline exists and the handler is connected.
void ReceiverSession::acceptSender(std::shared_ptr<link::TCPStream> stream) {
    if (status_.kind() == Status::Case::stopped) {
        stream->close(); // accepted just before the listener stopped
        return;
    }
    Log::info(LogCategory::transport, "Sender connected from " + stream->peerDescription());
    closeConnection();
    // Cleared so that a refused stream, for which no pipeline is made, cannot pick up a pointer
    // from an earlier one.
    madePipeline_ = nullptr;
    auto connection = std::make_unique<Connection>();
    ReceiverPipeline* made = nullptr;
    {
        // The handler makes the pipeline and starts the receiver; the ticks go in first.
        handler_->setEncodings(
            link::WireEncodings::fromStored(defaults_.text(link::WireEncodings::userDefaultKey)));
        handler_->accept(stream);
        made = madePipeline_;
        madePipeline_ = nullptr;
    }
    if (made == nullptr || !handler_->connected()) {
        return; // refused: the status says why
    }
    made->setDisplayTicks(connection->ticks);
    connection->pipeline = made;
    // Until this is set, a hello is ignored.
    connection_ = std::move(connection);
}

// Makes the display for the size in the hello and starts its driver. The window is presented at
// once; the full-screen picture starts paused and follows the application's activation. Needs
// connection_ to be set.
void ReceiverSession::show(int width, int height, const std::string& peer) {
    Connection& connection = *connection_;
    ReceiverDisplay::Request request;
    request.fullScreen = presentation_ == Presentation::fullScreen;
    request.frameWidth = width;
    request.frameHeight = height;
    if (request.fullScreen) {
        request.screen = link::builtInScreen(*platforms_.screens);
    } else {
        // The window opens at a quarter of the frame size, while the ratio is locked to the full
        // size so that rounding does not distort it: 1366×768 opens at 341×192 but keeps 1366:768.
        request.contentWidth = width / 4;
        request.contentHeight = height / 4;
        request.aspectWidth = width;
        request.aspectHeight = height;
    }
    try {
        connection.display = connection.pipeline->makeDisplay(request);
    } catch (const platform::Error& error) {
        Log::error(LogCategory::render, error.what());
        // Closing sets the listening status, so the failure is set afterwards to remain visible.
        // It also destroys what `connection` refers to, hence the return.
        closeConnection();
        setStatus(Status::failed(error.what()));
        return;
    }
    QPointer<ReceiverSession> self(this);
    connection.display->setOnExit([self] {
        if (self) {
            self->stop();
        }
    });
    connection.peer = peer;
    lookUpPeer(connection);
    if (presentation_ == Presentation::window) {
        connection.display->startDriver();
        present();
        return;
    }
    // Paused before it starts, so nothing is drawn until present() lets it run.
    connection.display->setDriverPaused(true);
    connection.display->startDriver();
    // Has to precede resume() below, which acts only on a paused status.
    setStatus(Status::paused(peer));
    platforms_.activation->setOnChange([self](bool active) {
        if (!self) {
            return;
        }
        if (active) {
            self->resume();
        } else {
            self->focusLost();
        }
    });
    connection.observesActivation = true;
    // An application that is already active sends no change, so the picture is resumed directly.
    if (platforms_.activation->isActive()) {
        resume();
    } else {
        // The window system makes an application active through one of its windows: the picture's
        // goes up (black while the driver is paused) and asks for the focus.
        connection.display->present();
        platforms_.activation->activate();
    }
}

// Replaces the peer's address with its host name in the status once a lookup answers. Until then,
// or if it fails, the address stays.
void ReceiverSession::lookUpPeer(Connection& connection) {
    const std::string address = discovery::HostNameLookup::addressOf(connection.peer);
    // The loopback test's sender is this machine; a sender on the link has a name there.
    if (presentation_ != Presentation::fullScreen || !bridge_ || address.empty()) {
        return;
    }
    QPointer<ReceiverSession> self(this);
    // The answer is compared with this number, so one that arrives after a reconnect does not
    // rename the new sender.
    connection.id = ++connections_;
    const std::uint64_t id = connection.id;
    const std::string peer = connection.peer;
    try {
        connection.hostLookup =
            platforms_.lookUpHost(address, bridge_->index, [self, id, peer](const std::string& hostName) {
                if (!self || !self->connection_ || self->connection_->id != id || hostName.empty()) {
                    return; // another connection by now
                }
                Log::info(LogCategory::transport, "The sender at " + peer + " is " + hostName);
                // Stored whatever the status is, so that later pauses and resumes use the name
                // too.
                self->connection_->peer = hostName;
                const auto kind = self->status_.kind();
                if (kind == Status::Case::showing) {
                    self->setStatus(Status::showing(hostName));
                } else if (kind == Status::Case::paused) {
                    self->setStatus(Status::paused(hostName));
                }
            });
    } catch (const platform::Error& error) {
        Log::info(LogCategory::transport,
                  std::string("The sender stays known by its address: ") + error.what());
    }
}

// Puts the picture up, for the window at once and for full screen on each resume. The window goes
// up first because the refresh rate is that of the screen it is on; the driver is released last,
// when interval, ticks and activity are in place.
void ReceiverSession::present() {
    if (!connection_ || !connection_->display) {
        return;
    }
    Connection& connection = *connection_;
    connection.display->present();
    const double rate = connection.display->screenRefreshRate();
    // 144 Hz gives about 6.9 ms; a 30 Hz screen is treated as 60 Hz and gives about 16.7 ms; an
    // unknown rate (0) falls back to 120 Hz, about 8.3 ms.
    connection.pipeline->setRefreshInterval(rate > 0 ? 1.0 / std::max(60.0, rate) : 1.0 / 120.0);
    if (settings::SharedSettingsStore::load(defaults_).fixedRefreshRate) {
        startRefreshRate(connection);
    }
    if (platforms_.beginActivity) {
        connection.activity = platforms_.beginActivity(activityReason);
    }
    connection.display->setDriverPaused(false);
    setStatus(Status::showing(connection.peer));
}

// Optional help for the renderer: with no source, or one that fails to start, the picture is shown
// without it.
void ReceiverSession::startRefreshRate(Connection& connection) {
    std::unique_ptr<receiver::RefreshTickSource> source = connection.display->refreshTicks();
    if (!source) {
        return;
    }
    try {
        source->start(connection.ticks);
    } catch (const platform::Error& error) {
        Log::error(LogCategory::display, error.what());
        return;
    }
    // Kept only after a successful start, because dropRefreshRate stops whatever is held.
    connection.refreshRate = std::move(source);
}

// Undoes present(), pausing the driver before the window leaves the screen. The connection, the
// pipeline and the driver stay, so present() can bring the picture back.
void ReceiverSession::hide(Connection& connection) {
    if (connection.display) {
        connection.display->setDriverPaused(true);
    }
    connection.dropRefreshRate();
    connection.activity.reset();
    if (connection.display) {
        connection.display->orderOut();
    }
}

void ReceiverSession::focusLost() {
    // While a loss is already waiting, another one neither adds a timer nor extends the delay.
    if (!connection_ || status_.kind() != Status::Case::showing || connection_->pendingPause) {
        return;
    }
    // A new keyboard's first key, a notification taking the focus and handing it back: the desktop
    // takes the focus away for a few milliseconds. Only a loss that lasts hides the picture.
    QPointer<ReceiverSession> self(this);
    connection_->pendingPause = platforms_.after(focusLossGrace, [self] {
        if (self && self->connection_) {
            // Takes the handle out of the connection, so that the next focus loss can wait again,
            // yet keeps it alive until this action ends.
            auto pending = std::exchange(self->connection_->pendingPause, std::nullopt);
            self->pause();
        }
    });
}

// Checks the status again, since it may have changed while the focus loss was waiting.
void ReceiverSession::pause() {
    if (connection_ && status_.kind() == Status::Case::showing) {
        hide(*connection_);
        setStatus(Status::paused(connection_->peer));
        Log::info(LogCategory::transport, "Paused: another app is active");
    }
}

void ReceiverSession::resume() {
    if (connection_) {
        // Cancels a waiting focus loss even when the picture is still showing. If focus returns
        // within the grace period, the status never leaves showing and nothing else happens.
        connection_->pendingPause.reset();
    }
    if (connection_ && status_.kind() == Status::Case::paused) {
        present();
        Log::info(LogCategory::transport, "Resumed");
    }
}

void ReceiverSession::closeConnection() {
    if (!connection_) {
        return;
    }
    // Taken out first, so that a nested call returns at once and callbacks find no connection
    // while this one is torn down.
    std::unique_ptr<Connection> connection = std::move(connection_);
    if (connection->observesActivation) {
        platforms_.activation->setOnChange(nullptr);
    }
    if (status_.kind() == Status::Case::showing) {
        hide(*connection);
    } else if (connection->display) {
        // The full-screen window can be up while paused, waiting for the focus, so it is taken
        // down here too.
        connection->display->orderOut();
    }
    // The stream closes and the renderer shuts down; the driver stops before its window goes.
    handler_->close();
    // Stopping waits for the render thread, so nothing draws into the window when the reset below
    // destroys it.
    if (connection->display) {
        connection->display->stopDriver();
    }
    connection.reset();
    // stop() and the destructor settle the final status themselves. Otherwise the listener
    // decides: if it is still up the session can take the next sender, if not it waits for the
    // link.
    if (status_.kind() != Status::Case::stopped && !stopping_) {
        setStatus(listener_ ? listeningStatus() : Status::waitingForCable());
    }
}

// Ends either kind of session, from any state. Callbacks and the listener go first so that nothing
// new arrives while the connection closes.
void ReceiverSession::stop() {
    // Suppresses the listening or waiting status that closeConnection would briefly report on the
    // way to stopped.
    stopping_ = true;
    followsBridge_ = false;
    if (observesScreens_) {
        platforms_.screens->setOnChange(nullptr);
        observesScreens_ = false;
    }
    stopListening();
    closeConnection();
    statsTimer_.reset();
    receiverStats_->snapshot();
    setStats(measurement::ReceiverSnapshot{});
    stopping_ = false;
    setStatus(Status::stopped());
}

void ReceiverSession::statisticsTick() {
    // Reports go to the sender only while its picture is shown.
    const bool reports = connection_ && status_.kind() == Status::Case::showing;
    setStats(reports ? handler_->tick() : receiverStats_->snapshot());
}

// Applies settings to the running connection. Without one nothing is lost, because makePipeline
// loads the stored settings for the next sender.
void ReceiverSession::applySettings(const link::SharedSettings& settings) {
    if (!connection_) {
        return;
    }
    Connection& connection = *connection_;
    connection.pipeline->setPacing(settings.smoothMotion, floorNanos(settings.smoothMotionFloorMillis));
    // Only a visible picture holds a refresh source. When paused, the change takes effect at the
    // next present(), which reads the stored setting.
    if (status_.kind() == Status::Case::showing && connection.display) {
        // Compared with what is held, so a repeated setting neither starts a second source nor
        // restarts the current one.
        if (settings.fixedRefreshRate && !connection.refreshRate) {
            startRefreshRate(connection);
        } else if (!settings.fixedRefreshRate && connection.refreshRate) {
            connection.dropRefreshRate();
        }
        Log::info(LogCategory::display,
                  std::string("Fixed 120 Hz ") + (settings.fixedRefreshRate ? "on" : "off"));
    }
}

} // namespace orvane::session

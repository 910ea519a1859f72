#include "session/SenderSession.h"

#include "discovery/BonjourBrowser.h"
#include "discovery/BonjourResolution.h"
#include "link/WireEncodings.h"
#include "measurement/FrameTimingRecorder.h"
#include "measurement/SenderStats.h"
#include "measurement/StatsRecorder.h"
#include "platform/CancellationError.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/TaskCancellation.h"
#include "platform/qt/BlockingCall.h"
#include "platform/qt/FileRevealer.h"
#include "platform/qt/MainThread.h"
#include "platform/qt/OneShot.h"
#include "platform/qt/Sleep.h"
#include "sender/CaptureError.h"
#include "sender/CaptureLink.h"
#include "sender/DirtyRectAuditor.h"
#include "sender/FrameSender.h"
#include "sender/ReceiverConnector.h"
#include "sender/ScreenCapturer.h"
#include "sender/VirtualDisplay.h"
#include "settings/SettingsSync.h"
#include "settings/SharedSettingsStore.h"

#include <QPointer>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvane::session {

using namespace std::chrono_literals;
using platform::CancellationToken;
using platform::Task;

namespace {

std::string formatted(const char* format, auto... values) {
    char line[512];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

class BonjourBrowse : public SenderSession::Browse {
public:
    BonjourBrowse(std::uint32_t index, SenderSession::BrowseChange change)
        : browser_(index, std::move(change)) {}
    void stop() override { browser_.stop(); }
    bool isAvailable() const override { return browser_.isBrowsing(); }
    void setOnAvailability(std::function<void(bool)> onAvailability) override {
        browser_.setOnAvailability(std::move(onAvailability));
    }

private:
    discovery::BonjourBrowser browser_;
};

Task<bool> sleepOnMainLoop(CancellationToken token, std::chrono::milliseconds duration) {
    platform::Sleep sleep(std::move(token), duration);
    co_return co_await sleep;
}

// A per-call cancellation for a blocking step, cancelled with the task's token.
struct StepCancellation {
    explicit StepCancellation(const CancellationToken& token)
        : cancellation(std::make_shared<platform::TaskCancellation>())
        , registration(token.onCancel([c = cancellation] { c->cancel(); })) {}
    std::shared_ptr<platform::TaskCancellation> cancellation;
    CancellationToken::Registration registration;
};

void fillDefaults(SenderSession::Platforms& p) {
    if (!p.browse) {
        p.browse = [](std::uint32_t index,
                      SenderSession::BrowseChange change) -> std::unique_ptr<SenderSession::Browse> {
            return std::make_unique<BonjourBrowse>(index, std::move(change));
        };
    }
    if (!p.resolve) {
        p.resolve = &discovery::resolve;
    }
    if (!p.connect) {
        p.connect = &sender::ReceiverConnector::connect;
    }
    if (!p.sleep) {
        p.sleep = &sleepOnMainLoop;
    }
    if (!p.reveal) {
        p.reveal = &platform::FileRevealer::reveal;
    }
    if (!p.makeStatsRecorder) {
        p.makeStatsRecorder = [] { return measurement::StatsRecorder::create(); };
    }
    if (!p.writeTiming) {
        p.writeTiming = [](measurement::FrameTimingRecorder& recorder) { return recorder.write(); };
    }
}

} // namespace

const char* SenderSession::Status::name() const {
    switch (case_) {
    case Case::stopped:
        return "stopped";
    case Case::starting:
        return "starting";
    case Case::needsPermission:
        return "needsPermission";
    case Case::waitingForCable:
        return "waitingForCable";
    case Case::searching:
        return "searching";
    case Case::connecting:
        return "connecting";
    case Case::connected:
        return "connected";
    case Case::failed:
        return "failed";
    }
    return "stopped";
}

bool SenderSession::canMakeDisplay(const link::PanelGeometry& p) {
    // The receiver's advertised limits bound what a stored copy may ask for; the notch follows
    // the rule of the advertised form (below a quarter of the height).
    return p.width >= 1 && p.width <= 8192 && p.height >= 1 && p.height <= 8192 && p.scale >= 1 &&
           p.scale <= 2 && p.notchHeight >= 0 && p.notchHeight < p.height / 4 && p.refreshRate >= 1 &&
           p.refreshRate <= 240 && p.widthMillimeters >= 0 && p.heightMillimeters >= 0;
}

link::PanelGeometry SenderSession::storedReceiverPanel(const platform::Defaults& defaults) {
    if (const auto bytes = defaults.bytes(receiverPanelKey)) {
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (const auto panel = link::PanelGeometry::fromJSON(text); panel && canMakeDisplay(*panel)) {
            return *panel;
        }
    }
    return link::defaultReceiverPanel;
}

SenderSession::SenderSession(platform::Defaults& defaults, Platforms platforms, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
    , platforms_(std::move(platforms))
    , preferredReceiver_(defaults.text(preferredReceiverKey))
    , shape_(defaults.text(displayShapeKey) == std::optional<std::string>("belowNotch")
                 ? sender::DisplayShape::belowNotch
                 : sender::DisplayShape::fullPanel)
    , receiverPanel_(storedReceiverPanel(defaults))
    , senderStats_(std::make_shared<measurement::SenderStats>())
    , link_(std::make_shared<sender::CaptureLink>()) {
    fillDefaults(platforms_);
    const std::weak_ptr<sender::CaptureLink> link = link_;
    settingsSync_ = std::make_unique<settings::SettingsSync>(
        defaults_,
        [link](const link::SharedSettings& settings) {
            if (auto l = link.lock()) {
                if (auto current = l->sender()) { // read under the link's lock, sent after it
                    current->sendSettings(settings);
                }
            }
        },
        [](const link::SharedSettings&) {});
}

SenderSession::~SenderSession() {
    connectToken_.cancel();
    runToken_.cancel();
    statsToken_.cancel();
    detachSender();
    if (browser_) {
        browser_->stop();
    }
    if (capturer_) {
        try {
            capturer_->stop();
        } catch (const platform::Error&) {
        }
    }
}

template <class T> void SenderSession::assign(T& field, T value, void (SenderSession::*changed)()) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    emit(this->*changed)();
}

std::shared_ptr<const sender::VirtualDisplay> SenderSession::display() const {
    return display_;
}

void SenderSession::setPreferredReceiver(std::optional<std::string> receiver) {
    if (receiver == preferredReceiver_) {
        return;
    }
    preferredReceiver_ = std::move(receiver);
    if (preferredReceiver_) {
        defaults_.setText(preferredReceiverKey, *preferredReceiver_);
    } else {
        defaults_.remove(preferredReceiverKey);
    }
    emit preferredReceiverChanged();
    // Another browsed receiver chosen while one is in use: go over to it now, so that what the
    // list shows is what is connected.
    const bool inUse =
        status_.kind() == Status::Case::connected || status_.kind() == Status::Case::connecting;
    if (inUse && preferredReceiver_ && *preferredReceiver_ != status_.text() && !loopback_ &&
        std::find(receivers_.begin(), receivers_.end(), *preferredReceiver_) != receivers_.end()) {
        platform::Log::info(platform::LogCategory::transport, "Switching to " + *preferredReceiver_);
        detachSender();
        startConnecting();
    }
}

void SenderSession::setShape(sender::DisplayShape shape) {
    if (shape == shape_) {
        return;
    }
    shape_ = shape;
    defaults_.setText(displayShapeKey, std::string(shape.rawValue()));
    emit shapeChanged();
}

void SenderSession::setReceiverPanel(const link::PanelGeometry& panel) {
    if (panel == receiverPanel_) {
        return;
    }
    receiverPanel_ = panel;
    const std::string json = panel.toJSON();
    defaults_.setBytes(receiverPanelKey, platform::Defaults::Bytes(json.begin(), json.end()));
    emit receiverPanelChanged();
}

void SenderSession::setRecordsStats(bool on) {
    if (on == recordsStats_) {
        return;
    }
    recordsStats_ = on;
    emit recordsStatsChanged();
    if (on && !recorder_) {
        try {
            recorder_ = platforms_.makeStatsRecorder();
        } catch (const std::exception& error) {
            setLastError(std::string("Cannot record statistics: ") + error.what());
            recordsStats_ = false;
            emit recordsStatsChanged();
            return;
        }
        assign(recordingURL_, std::optional<std::filesystem::path>(recorder_->url()),
               &SenderSession::recordingURLChanged);
    } else if (!on) {
        recorder_.reset(); // ends the file; recordingURL keeps it
    }
}

// Starting and stopping ---------------------------------------------------------------------

void SenderSession::start(bool loopback) {
    if (status_ != Status::stopped()) {
        return;
    }
    loopback_ = loopback;
    setStatus(Status::starting());
    setLastError(std::nullopt);
    statsToken_.cancel();
    statsToken_ = CancellationToken();
    platform::MainThread::start(this, statisticsTimer(statsToken_));
    runToken_ = CancellationToken();
    const QPointer<SenderSession> self(this);
    platform::MainThread::post(self, [self, token = runToken_] {
        if (!token.isCancelled()) {
            self->run();
        }
    });
}

void SenderSession::run() {
    // The virtual display is made once a receiver is being connected to, not here: a monitor made
    // before any receiver is seen (or kept while none is) strands windows and the pointer where
    // nobody can see them.
    if (status_ != Status::starting()) {
        return;
    }
    if (loopback_) {
        setStatus(Status::searching());
        startConnecting();
    } else {
        setStatus(Status::waitingForCable());
        followsBridge_ = true;
        followBridge();
    }
}

void SenderSession::stop() {
    cancelConnecting();
    detachSender();
    followsBridge_ = false;
    if (browser_) {
        browser_->stop();
        browser_.reset();
    }
    setReceivers({});
    statsToken_.cancel();
    assign(history_, {}, &SenderSession::historyChanged);
    senderStats_->snapshot(); // starts a new interval
    assign(stats_, measurement::SenderSnapshot{}, &SenderSession::statsChanged);
    runToken_.cancel();
    keepUnseenDisplay();
    teardown();
    setStatus(Status::stopped());
}

void SenderSession::displayUnseen() {
    if (!display_ || lingering_ || status_ == Status::stopped()) {
        return;
    }
    lingering_ = true;
    lingerToken_ = CancellationToken();
    platform::MainThread::start(this, removeUnseenDisplay(lingerToken_));
}

void SenderSession::keepUnseenDisplay() {
    lingering_ = false;
    lingerToken_.cancel();
}

Task<void> SenderSession::removeUnseenDisplay(CancellationToken token) {
    for (;;) {
        const bool awake = co_await platforms_.sleep(token, unseenDisplayLifetime);
        if (!awake || token.isCancelled()) {
            co_return;
        }
        if (!attempting_) {
            break;
        }
        // An attempt in flight may be about to show it: look again after another while.
    }
    lingering_ = false;
    if (!display_ || status_.kind() == Status::Case::connected || status_ == Status::stopped()) {
        co_return;
    }
    platform::Log::info(platform::LogCategory::display,
                        "Removed the virtual display: no receiver has shown it for 10 s");
    teardown();
}

// The display and its capture -----------------------------------------------------------------

Task<void> SenderSession::createDisplay(CancellationToken token) {
    const std::uint64_t generation = ++displayGeneration_;
    const QPointer<SenderSession> self(this);
    auto onTermination = [self, generation](sender::DisplayTermination why) {
        platform::MainThread::post(self, [self, generation, why] { self->displayRemoved(generation, why); });
    };
    const StepCancellation step(token);
    auto make = [displays = platforms_.displays, panel = receiverPanel_, shape = shape_, onTermination,
                 cancellation = step.cancellation] {
        return sender::VirtualDisplay::create(displays, panel, shape, onTermination, *cancellation);
    };
    auto made = co_await platform::BlockingCall(token, std::move(make));
    if (!made || token.isCancelled()) {
        throw platform::CancellationError(); // a display made meanwhile goes with the result
    }
    display_ = std::move(*made);

    // On a worker, which shares the display: a teardown meanwhile only lets go of its own hold.
    auto apply = [display = display_, cancellation = step.cancellation] {
        display->applyMode(*cancellation);
    };
    const bool applied = co_await platform::BlockingCall(token, std::move(apply));
    if (!applied || token.isCancelled()) {
        throw platform::CancellationError();
    }
    setDisplayFields();
    co_await startCapture(token);
}

void SenderSession::setDisplayFields() {
    if (!display_) {
        return;
    }
    assign(displayDescription_, display_->modeDescription(), &SenderSession::displayDescriptionChanged);
    assign(refreshRate_, std::optional<std::int64_t>(std::lround(display_->refreshRate())),
           &SenderSession::refreshRateChanged);
    const auto size = display_->currentPixelSize().value_or(display_->pixelSize());
    assign(displaySize_,
           std::optional<std::string>(std::to_string(size.width) + " × " + std::to_string(size.height)),
           &SenderSession::displaySizeChanged);
    std::optional<sender::DisplayConnection> separate;
    if (auto connection = display_->connection(); connection.separate) {
        separate = std::move(connection);
    }
    if (separate) {
        std::optional<std::string> notice;
        if (lastSeparate_ && *lastSeparate_ != *separate) {
            notice = "The separate X display " + lastSeparate_->name +
                     (lastSeparate_->name == separate->name ? std::string(" was started again")
                                                            : " was replaced by " + separate->name) +
                     ": the programs on it were closed";
            platform::Log::info(platform::LogCategory::display, *notice);
        }
        assign(displayNotice_, std::move(notice), &SenderSession::displayNoticeChanged);
        lastSeparate_ = separate;
    }
    assign(separateDisplay_, std::move(separate), &SenderSession::separateDisplayChanged);
}

void SenderSession::clearDisplayFields() {
    assign(displayDescription_, std::string("Off"), &SenderSession::displayDescriptionChanged);
    assign(refreshRate_, std::optional<std::int64_t>(), &SenderSession::refreshRateChanged);
    assign(displaySize_, std::optional<std::string>(), &SenderSession::displaySizeChanged);
    assign(separateDisplay_, std::optional<sender::DisplayConnection>(),
           &SenderSession::separateDisplayChanged);
}

Task<void> SenderSession::startCapture(CancellationToken token) {
    if (!display_) {
        co_return;
    }
    const auto size = display_->currentPixelSize().value_or(display_->pixelSize());
    std::shared_ptr<sender::DirtyRectAuditor> auditor;
    if (defaults_.flag(auditDirtyRectsKey)) {
        auditor = std::make_shared<sender::DirtyRectAuditor>();
    }
    auto queue = std::make_shared<platform::SerialQueue>(platform::SerialQueue::bundleLabel(".capture"));
    const QPointer<SenderSession> self(this);
    auto onFrame = [stats = senderStats_, auditor, link = link_](const sender::CapturedFrame& frame) {
        stats->recordCaptured();
        if (auditor && frame.pixelBuffer) {
            auditor->audit(*frame.pixelBuffer, frame.dirtyRects);
        }
        link->deliver(frame);
    };
    auto onStop = [self](const platform::Error&) {
        platform::MainThread::post(self, [self] { self->captureStopped(); });
    };
    auto capturer = sender::ScreenCapturer::create(platforms_.captures(display_->connection()),
                                                   display_->displayID(), size.width, size.height,
                                                   std::move(onFrame), std::move(onStop), std::move(queue));
    detachSender(); // a running connection ends; the loop connects again
    link_->forgetLatest();

    const StepCancellation step(token);
    auto begin = [capturer, cancellation = step.cancellation] {
        capturer->start(*cancellation);
        if (cancellation->cancelled()) {
            capturer->stop();
            throw platform::CancellationError();
        }
    };
    const bool started = co_await platform::BlockingCall(token, std::move(begin));
    if (!started || token.isCancelled()) {
        throw platform::CancellationError();
    }
    capturer_ = std::move(capturer);
}

void SenderSession::captureStopped() {
    if (status_ == Status::stopped() || !display_) {
        return;
    }
    capturer_.reset();
    platform::MainThread::start(this, restartCapture(runToken_));
}

Task<void> SenderSession::restartCapture(CancellationToken token) {
    const bool awake = co_await platforms_.sleep(token, 1s);
    if (!awake) {
        co_return;
    }
    if (status_ == Status::stopped() || capturer_) {
        co_return;
    }
    std::optional<std::string> failure;
    try {
        co_await startCapture(token);
    } catch (const platform::CancellationError&) {
        co_return;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure && !token.isCancelled()) {
        setLastError("Capture: " + *failure);
        captureStopped(); // and so every second while the display exists
    }
}

void SenderSession::displayRemoved(std::uint64_t generation, sender::DisplayTermination why) {
    if (status_ == Status::stopped() || generation != displayGeneration_) {
        return; // an older display's notice, or no run
    }
    if (why == sender::DisplayTermination::stoppedByDesktop) {
        // The user said stop where the desktop shows the sharing: a new monitor would override
        // them within a quarter of a second.
        stop();
        platform::Log::info(platform::LogCategory::display,
                            "The desktop stopped sharing the virtual display; the sender stays stopped");
        setLastError(std::string(desktopStopText));
        return;
    }
    const bool loopback = loopback_;
    stop();
    start(loopback);
    setLastError(std::string("The desktop removed the virtual display"));
}

Task<void> SenderSession::resizeDisplay(link::PanelGeometry panel, CancellationToken token) {
    platform::Log::info(platform::LogCategory::display,
                        formatted(display_ ? "Resizing the virtual display for a %ld×%ld pt screen"
                                           : "Creating the virtual display for a %ld×%ld pt screen",
                                  static_cast<long>(panel.width), static_cast<long>(panel.height)));
    setReceiverPanel(panel);
    auto capturer = std::move(capturer_);
    detachSender();
    link_->forgetLatest();
    if (capturer) {
        auto halt = [capturer] { capturer->stop(); };
        co_await platform::BlockingCall(token, std::move(halt));
    }
    display_.reset();
    assign(displayDescription_, std::string("Off"), &SenderSession::displayDescriptionChanged);
    bool cancelled = false;
    try {
        co_await createDisplay(token);
    } catch (const platform::CancellationError&) {
        cancelled = true;
    }
    if (cancelled || status_ == Status::stopped() || token.isCancelled()) {
        teardown();
        throw platform::CancellationError();
    }
}

namespace {
// The display is held until its capture has stopped: a private X server that went first would end
// the capture with a spurious error.
Task<void> stopCapturer(std::shared_ptr<sender::ScreenCapturer> capturer,
                        std::shared_ptr<const sender::VirtualDisplay> display) {
    auto halt = [capturer, display = std::move(display)] {
        try {
            capturer->stop();
        } catch (const platform::Error& error) {
            platform::Log::error(platform::LogCategory::capture,
                                 "Stopping the capture failed: " + std::string(error.what()));
        }
    };
    const CancellationToken uncancelled;
    co_await platform::BlockingCall(uncancelled, std::move(halt));
}
} // namespace

void SenderSession::teardown() {
    if (auto capturer = std::move(capturer_)) {
        platform::MainThread::start(this, stopCapturer(std::move(capturer), display_));
    }
    detachSender();
    link_->forgetLatest();
    display_.reset(); // the system removes it once no worker holds it
    clearDisplayFields();
}

// Statistics ------------------------------------------------------------------------------------

Task<void> SenderSession::statisticsTimer(CancellationToken token) {
    for (;;) {
        const bool awake = co_await platforms_.sleep(token, 1s);
        if (!awake) {
            co_return;
        }
        statisticsTick();
    }
}

void SenderSession::statisticsTick() {
    assign(stats_, senderStats_->snapshot(), &SenderSession::statsChanged);
    if (status_.kind() != Status::Case::connected) {
        assign(displayPaused_, false, &SenderSession::displayPausedChanged);
        ticksWithoutReport_ = 0;
        reportsSeen_ = senderStats_->displayReportCount();
        return;
    }
    if (const auto reports = senderStats_->displayReportCount(); reports != reportsSeen_) {
        reportsSeen_ = reports;
        ticksWithoutReport_ = 0;
    } else {
        ++ticksWithoutReport_;
    }
    assign(displayPaused_, ticksWithoutReport_ >= pausedAfterTicks, &SenderSession::displayPausedChanged);
    history_.push_back(stats_);
    if (history_.size() > historyLength) {
        history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(historyLength));
    }
    emit historyChanged();
    if (recorder_) {
        recorder_->append(stats_);
    }
}

void SenderSession::startTimingRecording(double seconds) {
    const auto sender = link_->sender();
    if (status_.kind() != Status::Case::connected || isRecordingTiming_ || !sender) {
        return;
    }
    assign(isRecordingTiming_, true, &SenderSession::isRecordingTimingChanged);
    sender->timing().start(seconds);
    const double millis =
        std::clamp(seconds * 1000.0, 0.0, double(std::numeric_limits<std::uint32_t>::max()));
    sender->requestTiming(link::TimingRequestMessage{static_cast<std::uint32_t>(millis)});
    platform::Log::info(platform::LogCategory::transport,
                        formatted("Recording frame timing for %f s", seconds));
    platform::MainThread::start(this, finishTimingRecording(sender, &sender->timing(), seconds));
}

Task<void> SenderSession::finishTimingRecording(std::shared_ptr<void> keep,
                                                measurement::FrameTimingRecorder* recorder, double seconds) {
    const auto duration = std::chrono::milliseconds(std::llround((seconds + 1) * 1000));
    const CancellationToken uncancelled;
    co_await platforms_.sleep(uncancelled, duration); // written also when cut short
    assign(isRecordingTiming_, false, &SenderSession::isRecordingTimingChanged);
    try {
        const auto file = platforms_.writeTiming(*recorder);
        platform::Log::info(platform::LogCategory::transport,
                            formatted("Wrote frame timing to %s", file.string().c_str()));
        platforms_.reveal(file);
    } catch (const std::exception& error) {
        setLastError(std::string("Cannot write frame timing: ") + error.what());
    }
    keep.reset();
}

std::optional<std::string> SenderSession::performanceText() const {
    if (displayPaused_) {
        return std::nullopt; // its delay is that of the last picture shown, not of now
    }
    return performanceText(status_, refreshRate_, stats_.recentLatency);
}

std::optional<std::string> SenderSession::performanceText(const Status& status,
                                                          std::optional<std::int64_t> refreshRate,
                                                          double latency) {
    if (status.kind() != Status::Case::connected || !refreshRate) {
        return std::nullopt;
    }
    std::string text = std::to_string(*refreshRate) + " Hz";
    if (latency > 0) {
        text += formatted(latency < 10 ? "  ·  %.1f ms delay" : "  ·  %.0f ms delay", latency);
    }
    return text;
}

// The bridge and the connection -------------------------------------------------------------------

void SenderSession::setBridge(std::optional<discovery::BridgeState> bridge) {
    const auto old = std::move(bridge_);
    bridge_ = std::move(bridge);
    if (!followsBridge_) {
        return;
    }
    const auto usable = [](const discovery::BridgeState& b) { return b.isLinkUp && b.index != 0; };
    if (!bridge_ || !old || bridge_->name != old->name || bridge_->index != old->index ||
        usable(*bridge_) != usable(*old)) {
        followBridge();
    }
}

void SenderSession::followBridge() {
    if (browser_) {
        browser_->stop();
        browser_.reset();
    }
    setReceivers({});
    if (bridge_ && bridge_->isLinkUp && bridge_->index != 0) {
        const QPointer<SenderSession> self(this);
        try {
            browser_ = platforms_.browse(bridge_->index, [self](const std::vector<std::string>& names) {
                if (self) {
                    self->setReceivers(names);
                }
            });
        } catch (const std::exception& error) {
            cancelConnecting();
            setStatus(Status::failed(error.what()));
            return;
        }
        browserInterface_ = bridge_->index;
        browser_->setOnAvailability([self](bool available) {
            if (self) {
                self->browseAvailability(available);
            }
        });
        browseDown_ = false;
        setStatus(Status::searching());
        if (!browser_->isAvailable()) {
            browseAvailability(false);
        }
        startConnecting();
    } else {
        cancelConnecting();
        detachSender();
        setStatus(Status::waitingForCable());
        displayUnseen();
    }
}

void SenderSession::browseAvailability(bool available) {
    if (!browser_) {
        return;
    }
    browseDown_ = !available;
    if (!available) {
        // What the receivers list needs is gone; the attempts wait for it without a status of their own.
        setReceivers({});
        if (status_.kind() != Status::Case::connected) {
            setStatus(Status::failed(discovery::AvahiConnection::daemonMissingText));
        }
    } else if (status_ == Status::failed(discovery::AvahiConnection::daemonMissingText)) {
        setStatus(Status::searching());
    }
}

void SenderSession::detachSender() {
    link_->setSender(nullptr); // stops it: its connection ends without a reason
    if (closeSignal_) {
        closeSignal_->deliver(std::nullopt);
    }
}

void SenderSession::setReceivers(std::vector<std::string> names) {
    if (names == receivers_) {
        return;
    }
    receivers_ = std::move(names);
    emit receiversChanged();
    if (pauseEndsOnReceivers_ && !receivers_.empty()) {
        pause_.cancel();
    }
}

void SenderSession::startConnecting() {
    cancelConnecting();
    connectToken_ = CancellationToken();
    platform::MainThread::start(this, connectionLoop(connectToken_));
}

void SenderSession::cancelConnecting() {
    connectToken_.cancel();
}

Task<void> SenderSession::connectionLoop(CancellationToken token) {
    while (!token.isCancelled()) {
        std::optional<std::string> error;
        foundNobody_ = false;
        bool permission = false;
        attempting_ = true;
        try {
            co_await connectOnce(token);
        } catch (const platform::CancellationError&) {
            // the wait or a step was cancelled: nothing to record
        } catch (const sender::CaptureError& failure) {
            permission = failure.code() == sender::CaptureError::Code::permissionDenied;
            error = failure.what();
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        // An ended connection has its "Disconnected from" line; an attempt that never got there has this one.
        if (error && status_.kind() != Status::Case::connected) {
            platform::Log::error(
                platform::LogCategory::transport,
                "Could not connect to " +
                    (attemptedReceiver_.empty() ? std::string("the receiver") : attemptedReceiver_) + ": " +
                    *error);
        }
        attempting_ = false;
        if (permission && !token.isCancelled()) {
            // Retrying does not cure a refusal: the user has to grant it and start again.
            detachSender();
            teardown();
            setStatus(Status::needsPermission());
            co_return;
        }
        if (error) {
            setLastError(*error);
        }
        detachSender();
        displayUnseen();
        if (token.isCancelled() || status_ == Status::stopped()) {
            co_return;
        }
        if (status_.kind() == Status::Case::connected) {
            setStatus(browseDown_ ? Status::failed(discovery::AvahiConnection::daemonMissingText)
                                  : Status::searching());
        }
        // The pause ends early when receivers appear after an attempt that found none, so that
        // a receiver found on a fresh browse is connected to without waiting out the second.
        const bool foundNone = foundNobody_;
        pause_ = CancellationToken();
        const auto ended = token.onCancel([pause = pause_] { pause.cancel(); });
        pauseEndsOnReceivers_ = foundNone;
        co_await platforms_.sleep(pause_, 1s);
        pauseEndsOnReceivers_ = false;
        if (token.isCancelled()) {
            co_return;
        }
    }
}

Task<void> SenderSession::connectOnce(CancellationToken token) {
    std::vector<link::SocketAddress> addresses;
    std::string name;
    std::uint32_t interfaceIndex = 0;
    link::PanelGeometry geometry = receiverPanel_;
    attemptedReceiver_.clear();
    if (loopback_) {
        try {
            addresses = link::SocketAddress::resolve("127.0.0.1", receiverPort);
        } catch (const std::exception&) {
            addresses.clear();
        }
        name = "this computer";
        attemptedReceiver_ = name;
    } else {
        if (browseDown_) {
            setStatus(Status::failed(discovery::AvahiConnection::daemonMissingText));
            foundNobody_ = true; // names that come back end the pause
            co_return;
        }
        if (!browser_ || !bridge_) {
            setStatus(Status::searching());
            co_return;
        }
        if (preferredReceiver_ &&
            std::find(receivers_.begin(), receivers_.end(), *preferredReceiver_) != receivers_.end()) {
            name = *preferredReceiver_;
        } else if (!receivers_.empty()) {
            name = receivers_.front();
        } else {
            setStatus(Status::searching());
            foundNobody_ = true;
            co_return;
        }
        setStatus(Status::connecting(name));
        // The receiver taken is the one preferred from now on: the list, the status and the
        // stored choice name the same one.
        setPreferredReceiver(name);
        attemptedReceiver_ = name;
        const std::uint32_t bridgeIndex = bridge_->index;
        auto resolved = co_await platforms_.resolve(name, browserInterface_, resolveTimeout, token);
        if (token.isCancelled()) {
            throw platform::CancellationError();
        }
        addresses = std::move(resolved.addresses);
        interfaceIndex = bridgeIndex;
        geometry = link::PanelGeometry::fromTXTRecord(resolved.txt).value_or(receiverPanel_);
    }

    if (!display_ || display_->panel() != geometry || display_->shape() != shape_) {
        co_await resizeDisplay(geometry, token);
        if (!display_) {
            co_return;
        }
    }
    const auto size = display_->currentPixelSize().value_or(display_->pixelSize());
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    if (size.width < 1 || size.height < 1 || size.width > limit || size.height > limit) {
        throw platform::Error("The virtual display's size does not fit a frame");
    }
    const auto width = static_cast<std::uint32_t>(size.width);
    const auto height = static_cast<std::uint32_t>(size.height);

    const StepCancellation step(token);
    const std::uint32_t offered =
        link::WireEncodings::fromStored(defaults_.text(link::WireEncodings::userDefaultKey));
    auto open = [connect = platforms_.connect, addresses, interfaceIndex,
                 hello = sender::ReceiverConnector::hello(width, height, offered),
                 cancellation = step.cancellation] {
        return connect(addresses, interfaceIndex, hello, *cancellation);
    };
    auto connection = co_await platform::BlockingCall(token, std::move(open));
    if (!connection || !connection->stream || token.isCancelled()) {
        if (connection && connection->stream) {
            connection->stream->close();
        }
        throw platform::CancellationError();
    }
    const std::shared_ptr<link::TCPStream> stream = connection->stream;

    // Ends with the error of a failed connection, or with none when the sender is detached.
    const platform::OneShot<std::optional<platform::Error>> closed;
    closeSignal_ = closed;
    const QPointer<SenderSession> self(this);
    auto frameSender = std::make_shared<sender::FrameSender>(
        stream, static_cast<int>(width), static_cast<int>(height), senderStats_,
        settings::SharedSettingsStore::load(defaults_),
        [closed](const platform::Error& error) { closed.deliver(error); },
        [self](const link::SharedSettings& settings) {
            platform::MainThread::post(self, [self, settings] { self->settingsSync_->apply(settings); });
        },
        connection->encodings);
    frameSender->start();
    senderStats_->resetLink();
    assign(history_, {}, &SenderSession::historyChanged);
    link_->setSender(frameSender);
    // The receiver's first report may take a tick more than a second: that tick does not count.
    reportsSeen_ = senderStats_->displayReportCount();
    ticksWithoutReport_ = -1;
    keepUnseenDisplay();
    setStatus(Status::connected(name));
    setLastError(std::nullopt);
    platform::Log::info(platform::LogCategory::transport,
                        formatted("Connected to %s at %s", name.c_str(), stream->peerDescription().c_str()));

    const auto ended = co_await closed.wait(token);
    const std::optional<platform::Error> reason = ended ? *ended : std::nullopt;
    closeSignal_.reset();
    frameSender->stop();
    platform::Log::info(platform::LogCategory::transport, formatted("Disconnected from %s: %s", name.c_str(),
                                                                    reason ? reason->what() : "none"));
    if (reason) {
        throw *reason;
    }
}

} // namespace orvane::session

/*
 * Drives one sending run on the main thread as a small state machine, leaving the display to
 * SenderCapture and the network to SenderConnection. start() sets the status and posts run(),
 * which connects at once in loopback mode and otherwise follows the bridge. From then on
 * setBridge() and setReceivers() pass relevant changes to the connection part, while a one-second
 * timer turns the shared SenderStats into published figures, history and recordings. The run and
 * the timer each hold a cancellation token that start() replaces and stop() cancels, so work left
 * over from an earlier run can tell that it is stale. Fields are compared before they are stored,
 * and only a real change is signalled.
 */
#include "session/SenderSession.h"

#include "discovery/BonjourBrowser.h"
#include "discovery/BonjourResolution.h"
#include "measurement/FrameTimingRecorder.h"
#include "measurement/SenderStats.h"
#include "measurement/StatsRecorder.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/qt/FileRevealer.h"
#include "platform/qt/MainThread.h"
#include "platform/qt/Sleep.h"
#include "sender/CaptureLink.h"
#include "sender/FrameSender.h"
#include "sender/ReceiverConnector.h"
#include "sender/VirtualDisplay.h"
#include "session/Formatted.h"
#include "session/SenderCapture.h"
#include "session/SenderConnection.h"
#include "settings/SettingsSync.h"

#include <QPointer>
#include <algorithm>
#include <limits>

namespace orvane::session {

using namespace std::chrono_literals;
using platform::CancellationToken;
using platform::Task;

namespace {

// Adapts the DNS-SD browser to the session's Browse interface, so that the session can also run on
// a browse supplied through Platforms.
class BonjourBrowse : public SenderSession::Browse {
public:
    BonjourBrowse(std::uint32_t index, SenderSession::BrowseChange change)
        : browser_(index, std::move(change)) {}
    void stop() override { browser_.stop(); }
    // Replaces the base class's constant true, because this browse can be down while the object
    // still exists.
    bool isAvailable() const override { return browser_.isBrowsing(); }
    void setOnAvailability(std::function<void(bool)> onAvailability) override {
        browser_.setOnAvailability(std::move(onAvailability));
    }

private:
    discovery::BonjourBrowser browser_;
};

// A coroutine rather than a plain forwarding function, because the Sleep object must live in the
// coroutine frame until the wait ends. It yields false when the token was cancelled first.
Task<bool> sleepOnMainLoop(CancellationToken token, std::chrono::milliseconds duration) {
    platform::Sleep sleep(std::move(token), duration);
    co_return co_await sleep;
}

// Fills only the members left empty, so a caller can replace a single one and keep the real rest.
// The displays and captures members get no default here; the program has to supply them.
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
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new case is left out.
    return "stopped";
}

// All limits are inclusive except the notch's: a height of 2160 allows a notch of 539 but not 540.
// Physical sizes in millimetres may be 0.
bool SenderSession::canMakeDisplay(const link::PanelGeometry& p) {
    // The receiver's advertised limits bound what a stored copy may ask for; the notch follows
    // the rule of the advertised form (below a quarter of the height).
    return p.width >= 1 && p.width <= 8192 && p.height >= 1 && p.height <= 8192 && p.scale >= 1 &&
           p.scale <= 2 && p.notchHeight >= 0 && p.notchHeight < p.height / 4 && p.refreshRate >= 1 &&
           p.refreshRate <= 240 && p.widthMillimeters >= 0 && p.heightMillimeters >= 0;
}

link::PanelGeometry SenderSession::storedReceiverPanel(const platform::Defaults& defaults) {
    if (const auto bytes = defaults.bytes(receiverPanelKey)) {
        // The view borrows the stored bytes, which stay alive for the whole if statement. Text
        // that does not decode and a geometry outside the limits both fall through to the default
        // panel.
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
    // Comes before the two parts are made, since they work through this session and its platforms.
    // After this the members with defaults can be called without checking them for null.
    fillDefaults(platforms_);
    capture_ = std::make_unique<SenderCapture>(*this);
    connection_ = std::make_unique<SenderConnection>(*this);
    // The settings callback holds the link weakly, so the sync does not prolong the link's life.
    // With the link gone or no frame sender attached, a settings change is not sent from here.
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

// Ends the same work as stop() but through the immediate variants, and leaves the published fields
// alone. The connection loop and the tokens are cancelled first, then the sender is detached, and
// the browse and capture end last.
SenderSession::~SenderSession() {
    connection_->cancelConnecting();
    runToken_.cancel();
    statsToken_.cancel();
    connection_->detachSender();
    connection_->stopBrowseNow();
    capture_->stopCaptureNow();
}

std::shared_ptr<const sender::VirtualDisplay> SenderSession::display() const {
    return capture_->display();
}

std::uint64_t SenderSession::displayGeneration() const {
    return capture_->generation();
}

void SenderSession::setPreferredReceiver(std::optional<std::string> receiver) {
    // An equal choice returns early, so choosing the same receiver again neither writes the
    // defaults nor interrupts the connection.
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
    // While connecting or connected, the status text is the receiver's name, so it tells whether
    // the choice differs from what is in use. With "A" connected, choosing a browsed "B" switches
    // at once; an unlisted "C" is only stored, and clearing the choice keeps "A". Loopback is left
    // out because its connection does not come from the browsed list.
    if (inUse && preferredReceiver_ && *preferredReceiver_ != status_.text() && !loopback_ &&
        std::find(receivers_.begin(), receivers_.end(), *preferredReceiver_) != receivers_.end()) {
        platform::Log::info(platform::LogCategory::transport, "Switching to " + *preferredReceiver_);
        connection_->detachSender();
        connection_->startConnecting();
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

// Stored as JSON so that the next session can start with the shape of the last receiver's panel;
// storedReceiverPanel() checks the limits when it reads it back.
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
            // Takes the flag back and signals a second time, so that a switch bound to it returns
            // to off when no recording could be created.
            recordsStats_ = false;
            emit recordsStatsChanged();
            return;
        }
        assign(recordingURL_, std::optional<std::filesystem::path>(recorder_->url()),
               &SenderSession::recordingURLChanged);
    } else if (!on) {
        // Only switching recording off ends the file here; stop() leaves the recorder alone, so
        // one recording can span several runs.
        recorder_.reset(); // ends the file; recordingURL keeps it
    }
}

// Starting and stopping ---------------------------------------------------------------------

void SenderSession::start(bool loopback) {
    // Any status but stopped counts as running, failed included, so a failed session needs stop()
    // before it can start again.
    if (status_ != Status::stopped()) {
        return;
    }
    loopback_ = loopback;
    setStatus(Status::starting());
    setLastError(std::nullopt);
    // Ends an earlier timer before its token is replaced; otherwise two timers could tick and add
    // to the history twice a second.
    statsToken_.cancel();
    statsToken_ = CancellationToken();
    platform::MainThread::start(this, statisticsTimer(statsToken_));
    runToken_ = CancellationToken();
    const QPointer<SenderSession> self(this);
    // run() is posted, so start() returns with the status at starting. The lambda keeps this run's
    // token: after a quick stop() and start() the status reads starting again, and only the token
    // shows that the first post is stale.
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
        connection_->startConnecting();
    } else {
        setStatus(Status::waitingForCable());
        // Set before the call, so that bridge changes from now on reach the connection part. A
        // bridge state that arrived earlier is already stored in bridge_.
        followsBridge_ = true;
        connection_->followBridge();
    }
}

void SenderSession::stop() {
    // The connection loop is cancelled before its sender is detached, so that the ended connection
    // does not lead to a new attempt.
    connection_->cancelConnecting();
    connection_->detachSender();
    followsBridge_ = false;
    connection_->stopBrowsing();
    setReceivers({});
    statsToken_.cancel();
    assign(history_, {}, &SenderSession::historyChanged);
    // The returned figures are dropped on purpose; the call keeps this run's counts out of the
    // first tick of the next run.
    senderStats_->snapshot(); // starts a new interval
    assign(stats_, measurement::SenderSnapshot{}, &SenderSession::statsChanged);
    runToken_.cancel();
    capture_->keepUnseenDisplay();
    capture_->teardown();
    // Comes last because start() accepts only the stopped status: a statusChanged handler that
    // starts again at once finds the old run fully taken down.
    setStatus(Status::stopped());
}

// Statistics ------------------------------------------------------------------------------------

Task<void> SenderSession::statisticsTimer(CancellationToken token) {
    for (;;) {
        // Sleeps before the first tick, so figures appear about a second after start(). A
        // cancelled sleep ends the timer without another tick.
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
        // Keeps the baseline current while not connected, so that reports from an earlier
        // connection do not count for the next one and its pause count starts at 0.
        ticksWithoutReport_ = 0;
        reportsSeen_ = senderStats_->displayReportCount();
        return;
    }
    // Only a changed total matters, not by how much. If the total stays at 7, the first tick
    // counts 1 and the display is still active; the second counts 2, which reaches
    // pausedAfterTicks. One new report sets the count back to 0.
    if (const auto reports = senderStats_->displayReportCount(); reports != reportsSeen_) {
        reportsSeen_ = reports;
        ticksWithoutReport_ = 0;
    } else {
        ++ticksWithoutReport_;
    }
    assign(displayPaused_, ticksWithoutReport_ >= pausedAfterTicks, &SenderSession::displayPausedChanged);
    history_.push_back(stats_);
    if (history_.size() > historyLength) {
        // Drops the oldest entries: with 61 entries and a length of 60, the range from the start
        // to 60 before the end is the single first one.
        history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(historyLength));
    }
    emit historyChanged();
    if (recorder_) {
        recorder_->append(stats_);
    }
}

void SenderSession::startTimingRecording(double seconds) {
    // Holds the sender for the whole recording, since the connection may end and the link let go
    // of it before the file is written.
    const auto sender = link_->sender();
    if (status_.kind() != Status::Case::connected || isRecordingTiming_ || !sender) {
        return;
    }
    assign(isRecordingTiming_, true, &SenderSession::isRecordingTimingChanged);
    sender->timing().start(seconds);
    // The clamp keeps the conversion to 32 bits defined, as casting a double outside the range is
    // not. A duration of 2.5 s is sent as 2500 ms, a negative one as 0.
    const double millis =
        std::clamp(seconds * 1000.0, 0.0, double(std::numeric_limits<std::uint32_t>::max()));
    sender->requestTiming(link::TimingRequestMessage{static_cast<std::uint32_t>(millis)});
    platform::Log::info(platform::LogCategory::transport,
                        formatted("Recording frame timing for %f s", seconds));
    // The sender goes along as an owner and the recorder as a plain pointer into it, so the
    // pointer is valid only as long as the first argument is held.
    platform::MainThread::start(this, finishTimingRecording(sender, &sender->timing(), seconds));
}

Task<void> SenderSession::finishTimingRecording(std::shared_ptr<void> keep,
                                                measurement::FrameTimingRecorder* recorder, double seconds) {
    // Waits one second longer than the recording and rounds to whole milliseconds: 2.5 s gives
    // 3500 ms.
    const auto duration = std::chrono::milliseconds(std::llround((seconds + 1) * 1000));
    // A token that nobody cancels, so stop() or a lost connection does not shorten the wait.
    const CancellationToken uncancelled;
    co_await platforms_.sleep(uncancelled, duration); // written also when cut short
    // Cleared before the file is written, so a failed write does not block the next recording.
    assign(isRecordingTiming_, false, &SenderSession::isRecordingTimingChanged);
    try {
        const auto file = platforms_.writeTiming(*recorder);
        platform::Log::info(platform::LogCategory::transport,
                            formatted("Wrote frame timing to %s", file.string().c_str()));
        platforms_.reveal(file);
    } catch (const std::exception& error) {
        setLastError(std::string("Cannot write frame timing: ") + error.what());
    }
    // Releases the sender only after the last use of the recorder, which belongs to it.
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
    // A latency of 0 leaves the delay out. Below 10 ms one decimal is shown, as in 4.2 ms; from 10
    // ms on none, so 12.4 shows as 12 ms.
    if (latency > 0) {
        text += formatted(latency < 10 ? "  ·  %.1f ms delay" : "  ·  %.0f ms delay", latency);
    }
    return text;
}

// The bridge -------------------------------------------------------------------

void SenderSession::setBridge(std::optional<discovery::BridgeState> bridge) {
    // The new state is stored even while the bridge is not followed, because run() later starts
    // from whatever is stored.
    const auto old = std::move(bridge_);
    bridge_ = std::move(bridge);
    if (!followsBridge_) {
        return;
    }
    const auto usable = [](const discovery::BridgeState& b) { return b.isLinkUp && b.index != 0; };
    // Restarts following only for a change that matters to a browse: the name, the index, or
    // whether the bridge is usable. If the link goes down on index 4, usable turns from true to
    // false and the call is made; other changes are just stored. A missing state on either side
    // also counts as a change.
    if (!bridge_ || !old || bridge_->name != old->name || bridge_->index != old->index ||
        usable(*bridge_) != usable(*old)) {
        connection_->followBridge();
    }
}

void SenderSession::setReceivers(std::vector<std::string> names) {
    if (names == receivers_) {
        return;
    }
    receivers_ = std::move(names);
    emit receiversChanged();
    // An empty list is published but not passed on, so clearing the list in stop() does not wake
    // the connection part.
    if (!receivers_.empty()) {
        connection_->receiversFound();
    }
}

} // namespace orvane::session

#pragma once

#include "discovery/BridgeState.h"
#include "discovery/ResolvedService.h"
#include "link/Messages.h"
#include "link/PanelGeometry.h"
#include "link/SocketAddress.h"
#include "link/TCPStream.h"
#include "measurement/SenderSnapshot.h"
#include "platform/Error.h"
#include "platform/qt/CancellationToken.h"
#include "platform/qt/OneShot.h"
#include "platform/qt/Task.h"
#include "sender/CapturePlatform.h"
#include "sender/DisplayPlatform.h"
#include "sender/DisplayShape.h"
#include "sender/ReceiverConnector.h"

#include <QObject>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {
class Defaults;
class TaskCancellation;
} // namespace orvane::platform

namespace orvane::measurement {
class FrameTimingRecorder;
class SenderStats;
class StatsRecorder;
} // namespace orvane::measurement

namespace orvane::sender {
class CaptureLink;
class VirtualDisplay;
} // namespace orvane::sender

namespace orvane::settings {
class SettingsSync;
}

namespace orvane::session {

class SenderCapture;
class SenderConnection;

// Everything the sending machine does, owned by one object: the virtual display shaped after the
// receiver's panel and its capture (SenderCapture), the bridge, the browse for receivers, the
// connection loop and the frame sender of each connection (SenderConnection), the live statistics
// and their recordings. It retries on its own until it is stopped.
//
// Main thread only; work from the capture queue, the display's queue and the frame sender's
// threads is handed over to it and dropped once the session is gone. Each published field has an
// accessor and a change signal; storing an equal value signals nothing.
class SenderSession : public QObject {
    Q_OBJECT

public:
    // What the main window shows; three cases carry a text.
    class Status {
    public:
        enum class Case {
            stopped,
            starting,
            needsPermission,
            waitingForCable,
            searching,
            connecting,
            connected,
            failed
        };

        Status() = default;
        static Status stopped() { return Status(Case::stopped); }
        static Status starting() { return Status(Case::starting); }
        static Status needsPermission() { return Status(Case::needsPermission); }
        static Status waitingForCable() { return Status(Case::waitingForCable); }
        static Status searching() { return Status(Case::searching); }
        // The receiver being resolved and connected to.
        static Status connecting(std::string receiver) {
            return Status(Case::connecting, std::move(receiver));
        }
        // The receiver frames flow to ("this computer" in loopback mode).
        static Status connected(std::string receiver) { return Status(Case::connected, std::move(receiver)); }
        // A start failure that retrying does not cure, with its description.
        static Status failed(std::string error) { return Status(Case::failed, std::move(error)); }

        Case kind() const { return case_; }
        // The receiver's name (connecting, connected) or the error text (failed); empty otherwise.
        const std::string& text() const { return text_; }
        // The case's name as written here: "stopped", "connecting", ...
        const char* name() const;

        bool operator==(const Status&) const = default;

    private:
        explicit Status(Case c, std::string text = {})
            : case_(c)
            , text_(std::move(text)) {}
        Case case_ = Case::stopped;
        std::string text_;
    };

    // One running browse; released by the session after stop().
    class Browse {
    public:
        virtual ~Browse() = default;
        virtual void stop() = 0;
        // Whether the browse runs: false while avahi-daemon cannot be reached.
        virtual bool isAvailable() const { return true; }
        // Called on the main thread each time the browse stops (false) or runs again (true).
        virtual void setOnAvailability(std::function<void(bool)>) {}
    };
    using BrowseChange = std::function<void(const std::vector<std::string>&)>;

    // What the session runs on. The display and capture platforms are the program's choice; the
    // rest defaults to the real thing (DNS-SD on the bridge, TCP, the main loop's timers).
    struct Platforms {
        std::shared_ptr<sender::DisplayPlatform> displays;
        // The capture platform that reaches a display through its connection.
        std::function<std::shared_ptr<sender::CapturePlatform>(const sender::DisplayConnection&)> captures;
        // Starts browsing on the interface; change runs on the main thread with the names, ascending.
        // Throws the browse's error.
        std::function<std::unique_ptr<Browse>(std::uint32_t interfaceIndex, BrowseChange change)> browse;
        // Resolves a name on the interface within the time-out (s); throws its error, or
        // platform::CancellationError when the token is cancelled.
        std::function<platform::Task<discovery::ResolvedService>(
            std::string name, std::uint32_t interfaceIndex, double timeoutSeconds,
            platform::CancellationToken token)>
            resolve;
        // Connects and exchanges hellos (blocking; run on a worker).
        std::function<sender::ReceiverConnector::Connection(
            const std::vector<link::SocketAddress>& addresses, std::uint32_t interfaceIndex,
            const link::HelloMessage& hello, const platform::TaskCancellation& cancellation)>
            connect;
        // Sleeps on the main loop; false when the token was cancelled first.
        std::function<platform::Task<bool>(platform::CancellationToken token,
                                           std::chrono::milliseconds duration)>
            sleep;
        // Shows a written file in the file browser.
        std::function<void(const std::filesystem::path& file)> reveal;
        // Creates a statistics recording; throws platform::Error.
        std::function<std::unique_ptr<measurement::StatsRecorder>()> makeStatsRecorder;
        // Writes a frame-timing recording and returns its file; throws platform::Error.
        std::function<std::filesystem::path(measurement::FrameTimingRecorder& recorder)> writeTiming;
    };

    static constexpr const char* preferredReceiverKey = "preferredReceiver";
    static constexpr const char* displayShapeKey = "displayShape";
    static constexpr const char* receiverPanelKey = "receiverPanel";
    static constexpr const char* auditDirtyRectsKey = "AuditDirtyRects";
    static constexpr std::uint16_t receiverPort = 47520;
    static constexpr std::size_t historyLength = 60;
    static constexpr double resolveTimeout = 3; // s
    // How long the virtual display outlives the last connection that showed it: a pulled cable
    // put back within it finds the windows where they were; after it the desktop moves them back.
    static constexpr std::chrono::milliseconds unseenDisplayLifetime{10'000};
    // The last error after the desktop's own stop ended the run.
    static constexpr const char* desktopStopText = "Sharing was stopped from the desktop";

    // Reads "preferredReceiver", "displayShape" and "receiverPanel" from defaults, which must
    // outlive the session. Unset members of platforms take their real defaults.
    SenderSession(platform::Defaults& defaults, Platforms platforms, QObject* parent = nullptr);
    ~SenderSession() override;

    // The stored geometry, or defaultReceiverPanel when it is missing, undecodable or cannot make
    // a display (a size or scale of 0, or past what a receiver may advertise).
    static link::PanelGeometry storedReceiverPanel(const platform::Defaults& defaults);
    // Whether a display can be made for the panel.
    static bool canMakeDisplay(const link::PanelGeometry& panel);

    // Starts a run unless one is running (the status is not stopped).
    void start(bool loopback = false);
    // Ends the run; safe in any state.
    void stop();
    // Records frame timing for the duration, on both machines, then writes and reveals the file.
    // Only while connected.
    void startTimingRecording(double seconds);
    // The main window's Performance row: "120 Hz  ·  4.2 ms delay", "120 Hz", or none.
    std::optional<std::string> performanceText() const;
    // The same for a status, a refresh rate and a recent latency (ms).
    static std::optional<std::string>
    performanceText(const Status& status, std::optional<std::int64_t> refreshRate, double recentLatency);

    // Published fields.
    const Status& status() const { return status_; }
    const std::vector<std::string>& receivers() const { return receivers_; }
    const std::string& displayDescription() const { return displayDescription_; }
    std::optional<std::int64_t> refreshRate() const { return refreshRate_; }
    const measurement::SenderSnapshot& stats() const { return stats_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::optional<std::filesystem::path>& recordingURL() const { return recordingURL_; }
    bool isRecordingTiming() const { return isRecordingTiming_; }
    const std::optional<std::string>& preferredReceiver() const { return preferredReceiver_; }
    sender::DisplayShape shape() const { return shape_; }
    const link::PanelGeometry& receiverPanel() const { return receiverPanel_; }
    bool recordsStats() const { return recordsStats_; }
    const std::vector<measurement::SenderSnapshot>& history() const { return history_; }
    // Connected, but the receiver has shown nothing for a second or more (another application is
    // in front there, or it stopped presenting): no display report came in two statistics ticks.
    bool displayPaused() const { return displayPaused_; }
    // Statistics ticks without a display report before the display counts as paused.
    static constexpr int pausedAfterTicks = 2;
    // "3456 × 2160", or none without a display.
    const std::optional<std::string>& displaySize() const { return displaySize_; }
    // Where programs reach the current display when it is a display server of its own, not part
    // of the user's desktop; none otherwise and without a display.
    const std::optional<sender::DisplayConnection>& separateDisplay() const { return separateDisplay_; }
    // Set when the last display made is on another separate server than the one before it,
    // which took the programs on the old one with it: "The separate X display :1 was replaced by
    // :2: the programs on it were closed". Cleared by a display on the same server.
    const std::optional<std::string>& displayNotice() const { return displayNotice_; }

    // The user's choices; stored in the user defaults (preferred receiver, shape) and used from
    // the next connection attempt on.
    void setPreferredReceiver(std::optional<std::string> receiver);
    void setShape(sender::DisplayShape shape);
    void setRecordsStats(bool on);

    // The bridge state of every change (or none); acted on while the run follows the bridge.
    void setBridge(std::optional<discovery::BridgeState> bridge);
    const std::optional<discovery::BridgeState>& bridge() const { return bridge_; }

    // The current virtual display, for the program and tests; null without one.
    std::shared_ptr<const sender::VirtualDisplay> display() const;
    // Displays created so far.
    std::uint64_t displayGeneration() const;

signals:
    void statusChanged();
    void receiversChanged();
    void displayDescriptionChanged();
    void refreshRateChanged();
    void statsChanged();
    void lastErrorChanged();
    void recordingURLChanged();
    void isRecordingTimingChanged();
    void preferredReceiverChanged();
    void shapeChanged();
    void receiverPanelChanged();
    void recordsStatsChanged();
    void historyChanged();
    void displaySizeChanged();
    void separateDisplayChanged();
    void displayPausedChanged();
    void displayNoticeChanged();

private:
    // The two parts publish through the session's fields and signals.
    friend class SenderCapture;
    friend class SenderConnection;

    template <class T> void assign(T& field, T value, void (SenderSession::*changed)()) {
        if (field == value) {
            return;
        }
        field = std::move(value);
        emit(this->*changed)();
    }
    void setStatus(Status status) { assign(status_, std::move(status), &SenderSession::statusChanged); }
    void setLastError(std::optional<std::string> error) {
        assign(lastError_, std::move(error), &SenderSession::lastErrorChanged);
    }
    void setReceivers(std::vector<std::string> names);
    void setReceiverPanel(const link::PanelGeometry& panel);

    void run();
    platform::Task<void> statisticsTimer(platform::CancellationToken token);
    void statisticsTick();
    platform::Task<void> finishTimingRecording(std::shared_ptr<void> keep,
                                               measurement::FrameTimingRecorder* recorder, double seconds);

    platform::Defaults& defaults_;
    Platforms platforms_;

    Status status_;
    std::vector<std::string> receivers_;
    std::string displayDescription_ = "Off";
    std::optional<std::int64_t> refreshRate_;
    measurement::SenderSnapshot stats_;
    std::optional<std::string> lastError_;
    std::optional<std::filesystem::path> recordingURL_;
    bool isRecordingTiming_ = false;
    std::optional<std::string> preferredReceiver_;
    sender::DisplayShape shape_ = sender::DisplayShape::fullPanel;
    link::PanelGeometry receiverPanel_;
    bool recordsStats_ = false;
    // The virtual display and its capture.
    std::unique_ptr<SenderCapture> capture_;
    std::optional<discovery::BridgeState> bridge_;
    bool followsBridge_ = false;
    // The browse and the connection to a receiver.
    std::unique_ptr<SenderConnection> connection_;
    // The run's: the start task, display creation and capture restarts end with the run.
    platform::CancellationToken runToken_;
    // The statistics timer's.
    platform::CancellationToken statsToken_;
    std::unique_ptr<measurement::StatsRecorder> recorder_;
    bool loopback_ = false;
    std::shared_ptr<measurement::SenderStats> senderStats_;
    std::shared_ptr<sender::CaptureLink> link_;
    std::unique_ptr<settings::SettingsSync> settingsSync_;
    std::vector<measurement::SenderSnapshot> history_;
    std::optional<std::string> displaySize_;
    std::optional<sender::DisplayConnection> separateDisplay_;
    bool displayPaused_ = false;
    std::uint64_t reportsSeen_ = 0;
    int ticksWithoutReport_ = 0;
    std::optional<std::string> displayNotice_;
};

} // namespace orvane::session

#pragma once

#include "discovery/BridgeState.h"
#include "link/PanelGeometry.h"
#include "link/SharedSettings.h"
#include "link/TCPStream.h"
#include "measurement/ReceiverSnapshot.h"
#include "measurement/ReceiverStats.h"
#include "platform/Screens.h"
#include "receiver/DisplayTicks.h"
#include "receiver/RefreshTickSource.h"
#include "session/ReceiverDisplay.h"
#include "session/ReceiverPipeline.h"

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane::platform {
class Defaults;
}

namespace orvane::receiver {
class ConnectionHandler;
}

namespace orvane::settings {
class SettingsSync;
}

namespace orvane::session {

// Everything the display machine does, owned by one object: it follows the bridge, listens on it
// and advertises the built-in panel while its link is up, serves one sender at a time with a
// renderer and, after the sender's hello, a window and its presentation driver; it pauses the
// picture while another application is in front, publishes its statistics every second and
// reports them to a sender it shows, and keeps the shared settings equal with the sender's.
//
// Main thread only; the accept thread and the receive threads reach it through queued calls that
// are dropped once the session is gone. Each published field has an accessor and a change signal;
// storing an equal value signals nothing.
class ReceiverSession : public QObject {
    Q_OBJECT

public:
    class Status {
    public:
        enum class Case { showing, paused, failed, stopped, waitingForCable, listening };

        Status() = default;
        static Status showing(std::string peer) { return Status(Case::showing, std::move(peer)); }
        static Status paused(std::string peer) { return Status(Case::paused, std::move(peer)); }
        static Status failed(std::string message) { return Status(Case::failed, std::move(message)); }
        static Status stopped() { return Status(Case::stopped); }
        static Status waitingForCable() { return Status(Case::waitingForCable); }
        static Status listening() { return Status(Case::listening); }

        Case kind() const { return case_; }
        // The peer (showing, paused) or the message (failed); empty otherwise.
        const std::string& text() const { return text_; }
        // The case's name as written here: "showing", "waitingForCable", ...
        const char* name() const;

        bool operator==(const Status&) const = default;

    private:
        explicit Status(Case c, std::string text = {})
            : case_(c)
            , text_(std::move(text)) {}
        Case case_ = Case::stopped;
        std::string text_;
    };

    enum class Presentation { fullScreen, window };

    // A listening socket; released, it stops listening.
    class Listener {
    public:
        virtual ~Listener() = default;
    };
    // A DNS-SD registration; released, it withdraws the service.
    class Advertisement {
    public:
        virtual ~Advertisement() = default;
        virtual void updateTXT(const link::TXTDictionary& txt) = 0;
        // Whether avahi-daemon can be reached; without it nothing is advertised until it is back.
        virtual bool isAvailable() const { return true; }
        // Called on the main thread each time the daemon goes away (false) or is back (true).
        virtual void setOnAvailability(std::function<void(bool)>) {}
    };
    // Whether this application is the active one, and its changes.
    class Activation {
    public:
        virtual ~Activation() = default;
        virtual bool isActive() const = 0;
        // Asks the window system to make this application active.
        virtual void activate() = 0;
        // On the main thread at each change; an empty function removes the handler.
        virtual void setOnChange(std::function<void(bool active)> onChange) = 0;
    };

    using Accept = std::function<void(std::shared_ptr<link::TCPStream>)>;

    // What the session runs on. makePipeline is the program's choice of renderer; the rest defaults
    // to the real thing (TCP, DNS-SD, Qt's screens, activation and timers).
    struct Platforms {
        // Listens on the port through the interface, or on the loopback addresses without one;
        // accept runs on the listener's thread. Throws TransportError.
        std::function<std::unique_ptr<Listener>(std::uint16_t port,
                                                std::optional<std::uint32_t> interfaceIndex, Accept accept)>
            listen;
        // Registers the service; onFailed runs on the main thread when the registration fails
        // afterwards. Throws platform::Error.
        std::function<std::unique_ptr<Advertisement>(
            const std::string& name, std::uint16_t port, std::uint32_t interfaceIndex,
            const link::TXTDictionary& txt, std::function<void(const std::string& error)> onFailed)>
            advertise;
        // The screens, whose change handler the session installs while it runs.
        std::shared_ptr<platform::Screens> screens;
        // The renderer of a new connection. Throws platform::Error (no OpenGL device, ...).
        std::function<std::unique_ptr<ReceiverPipeline>(std::shared_ptr<measurement::ReceiverStats> stats)>
            makePipeline;
        std::shared_ptr<Activation> activation;
        // Keeps the display awake while the result lives; may return null. By default the screen
        // saver is inhibited over the session bus.
        std::function<std::shared_ptr<void>(const std::string& reason)> beginActivity;
        // Runs action once after the delay on the main thread, unless the result is released first.
        std::function<std::shared_ptr<void>(std::chrono::milliseconds delay, std::function<void()> action)>
            after;
        // Runs action every interval on the main thread until the result is released.
        std::function<std::shared_ptr<void>(std::chrono::milliseconds interval, std::function<void()> action)>
            repeat;
        // The computer name; empty: the system's.
        std::string computerName;
        // Looks up the DNS-SD host name of an address on the interface; found runs on the main
        // thread, at most once, while the result is held. Throws platform::Error when it cannot
        // start. Unset: discovery::HostNameLookup.
        std::function<std::shared_ptr<void>(const std::string& address, std::uint32_t interfaceIndex,
                                            std::function<void(const std::string& hostName)> found)>
            lookUpHost;
    };

    static constexpr std::uint16_t port = 47520;
    static constexpr std::chrono::milliseconds statisticsInterval{1000};
    // How long the application must stay inactive before the picture is paused.
    static constexpr std::chrono::milliseconds focusLossGrace{300};
    static constexpr const char* loopbackTitle = "Orvane Loopback";
    static constexpr const char* activityReason = "Showing another computer's display";

    // defaults must outlive the session. Unset members of platforms take their real defaults.
    ReceiverSession(platform::Defaults& defaults, Platforms platforms, QObject* parent = nullptr);
    ~ReceiverSession() override;

    // Starts following the bridge; only when stopped.
    void start();
    // Listens on the loopback addresses for the loopback test, nothing advertised. Throws the
    // listener's TransportError; the session is stopped then.
    void startLoopback();
    // Back to stopped; safe in any state.
    void stop();

    // The bridge state of every change (or none); acted on while the session follows the bridge.
    void setBridge(std::optional<discovery::BridgeState> bridge);
    const std::optional<discovery::BridgeState>& bridge() const { return bridge_; }

    // Published fields.
    const Status& status() const { return status_; }
    const measurement::ReceiverSnapshot& stats() const { return stats_; }
    // The DNS-SD instance name.
    const std::string& serviceName() const { return serviceName_; }
    Presentation presentation() const { return presentation_; }

    // For the program and tests.
    bool isListening() const { return listener_ != nullptr; }
    bool isAdvertising() const { return advertiser_ != nullptr; }
    bool hasConnection() const { return connection_ != nullptr; }
    // Whether the shown connection's refreshes are being fed to its renderer.
    bool holdsRefreshRate() const;

signals:
    void statusChanged();
    void statsChanged();

private:
    struct Connection;

    void setStatus(Status status);
    void setStats(const measurement::ReceiverSnapshot& stats);
    void startStatisticsTimer();
    void followBridge();
    void stopListening();
    link::PanelGeometry measure();
    void readvertise();
    void acceptSender(std::shared_ptr<link::TCPStream> stream);
    std::unique_ptr<receiver::ReceivePipeline> makePipeline();
    void show(int width, int height, const std::string& peer);
    // Names the shown sender by its host name once it is known, instead of its address.
    void lookUpPeer(Connection& connection);
    void present();
    void hide(Connection& connection);
    void focusLost();
    void pause();
    void resume();
    void closeConnection();
    void startRefreshRate(Connection& connection);
    void statisticsTick();
    void applySettings(const link::SharedSettings& settings);
    void advertisementFailed(std::uint64_t generation, const std::string& error);
    // avahi-daemon went away (the status says so) or is back.
    void advertisementAvailability(std::uint64_t generation, bool available);
    // listening, or failed while DNS-SD is not running.
    Status listeningStatus() const;

    platform::Defaults& defaults_;
    Platforms platforms_;

    Status status_ = Status::stopped();
    measurement::ReceiverSnapshot stats_{};
    std::string serviceName_;
    std::optional<discovery::BridgeState> bridge_;
    bool followsBridge_ = false;
    std::unique_ptr<Listener> listener_;
    std::unique_ptr<Advertisement> advertiser_;
    bool advertisingDown_ = false;    // avahi-daemon cannot be reached
    std::uint64_t connections_ = 0;   // connections shown so far
    std::uint64_t advertisement_ = 0; // counts registrations, so that a late failure of an old one is ignored
    std::unique_ptr<Connection> connection_;
    std::shared_ptr<void> statsTimer_;
    bool observesScreens_ = false;
    Presentation presentation_ = Presentation::fullScreen;
    bool stopping_ = false;
    const std::shared_ptr<measurement::ReceiverStats> receiverStats_;
    std::unique_ptr<settings::SettingsSync> settingsSync_;
    // The pipeline makePipeline made last, until the connection handler takes it.
    ReceiverPipeline* madePipeline_ = nullptr;
    // Last: its receive threads end before anything they post to goes.
    std::unique_ptr<receiver::ConnectionHandler> handler_;
};

} // namespace orvane::session

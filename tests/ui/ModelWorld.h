#pragma once

#include "app/AppModel.h"
#include "fakes/FakeCapturePlatform.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeDefaults.h"
#include "fakes/FakeDisplayPlatform.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::ui::testing {

// An application model on fake platforms: a virtual display and its capture in memory, browse,
// resolve and connect driven by the test, the bridge monitor's reports, sleeps on a clock the
// test moves, and a receiver whose listener, advertisement, screens, window and activation are
// fakes and whose frames land in host memory. With `loopToReceiver` the sender's connections
// reach this model's own receiver session over a real TCP connection on 127.0.0.1.
class ModelWorld {
public:
    ModelWorld();
    ~ModelWorld();

    app::AppModel& make();
    app::AppModel& model() { return *model_; }

    // Reports a bridge state, as the monitor does.
    void reportBridge(std::optional<discovery::BridgeState> bridge);
    static discovery::BridgeState bridgeUp(std::vector<std::string> addresses = {"169.254.10.2"});
    // The browse's report of receiver names.
    void browsed(std::vector<std::string> names);
    // Moves the sender's clock a second on and lets the event loop run: its statistics tick.
    void secondPasses();
    // The receiver's once-a-second statistics tick.
    void receiverTick();
    // Delivers a complete frame of the running capture, marked as captured now.
    void deliverFrame();
    // Tells the receiver that the application became active or inactive.
    void setActive(bool active);
    // Connects a scripted sender to the receiver and sends its hello; returns once it is answered.
    void connectSender();
    // The last connected sender goes away (its socket closed, as a pulled cable ends it at last).
    void dropSender();

    fakes::FakeDefaults defaults;
    std::shared_ptr<fakes::FakeDisplayPlatform> displays = std::make_shared<fakes::FakeDisplayPlatform>();
    std::shared_ptr<fakes::FakeCapturePlatform> captures = std::make_shared<fakes::FakeCapturePlatform>();
    fakes::FakeClock clock;
    bool loopToReceiver = false;
    bool refuseConnections = false;
    bool refuseListening = false;
    // Resolves never finish while set: the sender stays "connecting".
    bool resolveHangs = false;
    std::filesystem::path recordingFolder;

private:
    struct Receiver;

    std::unique_ptr<Receiver> receiver_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<link::TCPStream>> receiverEnds_;
    std::vector<std::shared_ptr<link::TCPStream>> senders_;
    session::SenderSession::BrowseChange onBrowse_;
    discovery::BridgeMonitor::OnChange onBridge_;
    std::uint32_t nextDisplayID_ = 5;
    std::unique_ptr<app::AppModel> model_;
};

} // namespace orvane::ui::testing

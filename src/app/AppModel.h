#pragma once

#include "app/Role.h"
#include "discovery/BridgeMonitor.h"
#include "discovery/BridgeState.h"
#include "platform/Defaults.h"
#include "session/ReceiverSession.h"
#include "session/SenderSession.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace orvane::app {

// The top of the program: the two sessions, the bridge monitor feeding both, the role chosen for
// this machine and the loopback test. Observable fields have an accessor and a change signal;
// storing an equal value signals nothing. Main thread only.
class AppModel : public QObject {
    Q_OBJECT

public:
    struct Platforms {
        session::SenderSession::Platforms sender;
        session::ReceiverSession::Platforms receiver;
        // Starts watching the bridge: calls onChange once at once with the current state, then on
        // every change, until the result is released. Unset: discovery::BridgeMonitor on the
        // "bridgeInterface" user default.
        std::function<std::shared_ptr<void>(discovery::BridgeMonitor::OnChange onChange)> monitorBridge;
    };

    static constexpr const char* loopbackArgument = "--loopback-test";

    // defaults must outlive the model. Reads "role" (an unknown value is removed), then starts the
    // bridge monitor, so the sessions know the bridge before the first window shows.
    AppModel(platform::Defaults& defaults, Platforms platforms, QObject* parent = nullptr);
    ~AppModel() override;

    session::SenderSession& sender() { return *sender_; }
    session::ReceiverSession& receiver() { return *receiver_; }

    bool isLoopback() const { return isLoopback_; }
    const std::optional<discovery::BridgeState>& bridge() const { return bridge_; }
    // Whether a bridge interface was reported since launch: a real unplug removes the interface,
    // which is then a missing cable rather than a link never set up. Changes with bridgeChanged.
    bool bridgeSeen() const { return bridgeSeen_; }
    std::optional<Role> role() const { return role_; }

    void chooseRole(Role role);
    void changeRole();
    void startLoopback();
    void stopLoopback();
    // arguments: the process's, program first. "--loopback-test" starts the loopback test; else
    // the stored role's session is started unless it runs already (in the loopback test too);
    // else nothing (the role chooser shows).
    void resumeAtLaunch(const QStringList& arguments);

signals:
    void isLoopbackChanged();
    void bridgeChanged();
    void roleChanged();

private:
    // Every assignment stores the role (none removes the key); observers hear only of a change.
    void setRole(std::optional<Role> role);
    void setLoopback(bool on);
    void stopBoth();
    void updateBridge(const std::optional<discovery::BridgeState>& state);

    platform::Defaults& defaults_;
    std::unique_ptr<session::SenderSession> sender_;
    std::unique_ptr<session::ReceiverSession> receiver_;
    bool isLoopback_ = false;
    std::optional<discovery::BridgeState> bridge_;
    bool bridgeSeen_ = false;
    std::optional<Role> role_;
    // Last: released first, so that no report reaches a half-destroyed model.
    std::shared_ptr<void> bridgeMonitor_;
};

} // namespace orvane::app

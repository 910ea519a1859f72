/*
 * Ties the stored role, the loopback test and the bridge reports to one sender and one receiver
 * session. Each switch of mode first stops both sessions, then updates the loopback flag, and only
 * then starts what the new mode needs. Bridge reports take a separate path: they update the
 * observable state and go on to both sessions, whatever the mode.
 */
#include "app/AppModel.h"

#include "platform/Log.h"

#include <QPointer>
#include <utility>

namespace orvane::app {

AppModel::AppModel(platform::Defaults& defaults, Platforms platforms, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
    , sender_(std::make_unique<session::SenderSession>(defaults, std::move(platforms.sender)))
    , receiver_(std::make_unique<session::ReceiverSession>(defaults, std::move(platforms.receiver))) {
    // An unknown stored value reads as none, and assigning none removes it.
    setRole(RoleStore::load(defaults_));

    if (!platforms.monitorBridge) {
        platforms.monitorBridge = [&defaults](discovery::BridgeMonitor::OnChange onChange) {
            return std::shared_ptr<void>(std::make_shared<discovery::BridgeMonitor>(
                std::move(onChange), discovery::BridgeMonitor::setting(defaults)));
        };
    }
    // A report that arrives after the model is gone finds a null pointer. QPointer is cleared only
    // in the QObject destructor, so the monitor must still be released before the sessions.
    QPointer<AppModel> self(this);
    bridgeMonitor_ = platforms.monitorBridge([self](const std::optional<discovery::BridgeState>& state) {
        if (self) {
            self->updateBridge(state);
        }
    });
}

AppModel::~AppModel() {
    bridgeMonitor_.reset();
    sender_.reset();
    receiver_.reset();
}

void AppModel::chooseRole(Role role) {
    stopBoth();
    setLoopback(false);
    setRole(role);
    switch (role) {
    case Role::receiver:
        receiver_->start();
        break;
    case Role::sender:
        sender_->start(false);
        break;
    }
}

void AppModel::changeRole() {
    stopBoth();
    setLoopback(false);
    setRole(std::nullopt);
}

// Leaves the stored role alone, so a launch without the argument resumes that role after a test.
void AppModel::startLoopback() {
    stopBoth();
    setLoopback(false);
    try {
        // The receiver goes first: if it throws, the sender has not been started and the loopback
        // flag is still false.
        receiver_->startLoopback();
    } catch (const std::exception& error) {
        // Nothing is shown: the window stays as it was, with both sessions stopped.
        platform::Log::error(platform::LogCategory::app,
                             std::string("The loopback test could not start: ") + error.what());
        receiver_->stop();
        return;
    }
    sender_->start(true);
    setLoopback(true);
}

void AppModel::stopLoopback() {
    stopBoth();
    setLoopback(false);
}

void AppModel::resumeAtLaunch(const QStringList& arguments) {
    if (arguments.contains(QString::fromLatin1(loopbackArgument))) {
        startLoopback();
        return;
    }
    if (!role_) {
        return;
    }
    // A session that already runs keeps running: starting it again would drop its link and
    // replace the virtual display under the programs the user put on it.
    const bool running = *role_ == Role::sender
                             ? sender_->status() != session::SenderSession::Status::stopped()
                             : receiver_->status() != session::ReceiverSession::Status::stopped();
    if (!running) {
        chooseRole(*role_);
    }
}

void AppModel::setRole(std::optional<Role> role) {
    // Stored before the equality check: with an unknown value at construction both sides are none,
    // yet the key must still be removed.
    RoleStore::store(role, defaults_);
    if (role_ == role) {
        return;
    }
    // Assigned before the signal, so that slots calling role() read the new value.
    role_ = role;
    emit roleChanged();
}

void AppModel::setLoopback(bool on) {
    if (isLoopback_ == on) {
        return;
    }
    isLoopback_ = on;
    emit isLoopbackChanged();
}

void AppModel::stopBoth() {
    sender_->stop();
    receiver_->stop();
}

void AppModel::updateBridge(const std::optional<discovery::BridgeState>& state) {
    if (bridge_ != state) {
        bridge_ = state;
        // Latches: a report of a bridge followed by none leaves this true. It is set before the
        // signal that announces it.
        bridgeSeen_ = bridgeSeen_ || state.has_value();
        emit bridgeChanged();
    }
    // Forwarded even when the state is unchanged; only the signal is limited to changes.
    sender_->setBridge(state);
    receiver_->setBridge(state);
}

} // namespace orvane::app

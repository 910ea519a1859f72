#pragma once

#include "platform/Defaults.h"
#include "session/ReceiverSession.h"
#include "session/SenderSession.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

namespace orvane::app {
class AppModel;
}

namespace orvane::ui {

// A notice for the desktop when a display connects or drops, on either machine: the sender
// reaching a receiver or losing it, the display machine starting to show a sender or losing it.
// A stop the user asked for is no drop, and the loopback test gives none. Off with the
// "notifiesConnections" user default (on unless stored false). Main thread.
class ConnectionNotices : public QObject {
    Q_OBJECT
public:
    static constexpr std::string_view settingKey = "notifiesConnections";
    struct Notice {
        QString summary;
        QString body;
        bool operator==(const Notice&) const = default;
    };
    using Notify = std::function<void(const Notice&)>;

    // What a change from `before` to `after` tells the user, if anything.
    static std::optional<Notice> forSender(const session::SenderSession::Status& before,
                                           const session::SenderSession::Status& after);
    static std::optional<Notice> forReceiver(const session::ReceiverSession::Status& before,
                                             const session::ReceiverSession::Status& after);
    static bool enabled(const platform::Defaults& defaults);

    // model and defaults must outlive this object.
    ConnectionNotices(app::AppModel& model, platform::Defaults& defaults, Notify notify,
                      QObject* parent = nullptr);

private:
    void deliver(const std::optional<Notice>& notice);

    app::AppModel& model_;
    platform::Defaults& defaults_;
    Notify notify_;
    session::SenderSession::Status sender_;
    session::ReceiverSession::Status receiver_;
};

} // namespace orvane::ui

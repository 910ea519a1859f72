/*
 * Sends notices as asynchronous Notify calls and remembers the id the server returns, which the
 * next call passes back as the notice to replace. The counters and the id live in a shared State,
 * so an answer that arrives late can tell whether the object still exists.
 */
#include "platform/qt/DesktopNotifications.h"

#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace orvane::platform::qt {

struct DesktopNotifications::State {
    explicit State(QDBusConnection connection)
        : bus(std::move(connection)) {}
    QDBusConnection bus;
    quint32 lastId = 0;
    int sent = 0;
    bool failureLogged = false;
};

DesktopNotifications::DesktopNotifications(QDBusConnection bus)
    : state_(std::make_shared<State>(std::move(bus))) {}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::notify(const QString& summary, const QString& body) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, "Notify");
    QVariantMap hints;
    hints.insert("desktop-entry", QString(desktopEntry));
    hints.insert("category", QString("device"));
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    call << QString(application) << state_->lastId << QString(icon) << summary << body << QStringList()
         << hints << -1;
    // Counts calls made, before any answer, so failed ones are included.
    ++state_->sent;
    auto* watcher = new QDBusPendingCallWatcher(state_->bus.asyncCall(call));
    // Only a weak reference goes into the callback: a pending answer neither keeps State alive nor
    // touches it after destruction.
    std::weak_ptr<State> weak = state_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [weak](QDBusPendingCallWatcher* done) {
                         // The watcher has no parent, so it must free itself, and does so ahead of
                         // the early returns below.
                         done->deleteLater();
                         auto state = weak.lock();
                         if (!state) {
                             return;
                         }
                         const QDBusPendingReply<quint32> reply = *done;
                         if (reply.isError()) {
                             if (!state->failureLogged) {
                                 state->failureLogged = true;
                                 Log::info(LogCategory::app, "No desktop notifications: " +
                                                                 reply.error().message().toStdString());
                             }
                             return;
                         }
                         // An error leaves the previous id in place; 0, the initial value, asks
                         // the server for a new notice.
                         state->lastId = reply.value();
                     });
}

int DesktopNotifications::sent() const {
    return state_->sent;
}

quint32 DesktopNotifications::lastId() const {
    return state_->lastId;
}

} // namespace orvane::platform::qt

/*
 * Holds an inhibition through asynchronous D-Bus calls and tracks what the caller wants apart from
 * what the service has granted. inhibit records the wish and sends a call if none is unanswered
 * and no cookie is held. The reply handler keeps the cookie or, when release came first, hands it
 * straight back. release clears the wish and returns the cookie held.
 */
#include "platform/qt/ScreenSaverInhibitor.h"

#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <optional>

namespace orvane::platform::qt {

// Shared with the answers on their way, which may arrive after the inhibitor is gone.
struct ScreenSaverInhibitor::State {
    explicit State(QDBusConnection connection)
        : bus(std::move(connection)) {}

    QDBusConnection bus;
    bool wanted = false;
    // Marks a call without an answer. It and cookie are never set together, so at most one grant
    // is held or on its way.
    bool asking = false;
    bool failureLogged = false;
    // The number the service gave for the grant; UnInhibit must carry it to end that grant.
    std::optional<quint32> cookie;

    void unInhibit(quint32 value) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, path, service, QStringLiteral("UnInhibit"));
        call << value;
        // Does not wait for an answer, so releasing from the destructor does not block.
        bus.send(call);
    }

    void failed(const QString& why) {
        // The flag is never reset, so one inhibitor logs a single failure however often it asks.
        if (failureLogged) {
            return;
        }
        failureLogged = true;
        Log::error(LogCategory::display, "Could not keep the display awake: " + why.toStdString());
    }
};

ScreenSaverInhibitor::ScreenSaverInhibitor(QDBusConnection bus)
    : state_(std::make_shared<State>(std::move(bus))) {}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
    release();
}

void ScreenSaverInhibitor::inhibit(const QString& reason) {
    State& state = *state_;
    if (state.wanted) {
        return;
    }
    // Stays set when the call fails, so repeated inhibit calls send nothing more until release has
    // cleared it.
    state.wanted = true;
    // For example, inhibit, release and inhibit again before the first answer send one call; its
    // answer finds wanted set and the cookie is kept.
    if (state.asking || state.cookie) {
        return; // the answer on its way (or the one kept) serves this request
    }
    if (!state.bus.isConnected()) {
        state.failed(QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Inhibit"));
    call << QString::fromLatin1(application) << reason;
    state.asking = true;
    auto* watcher = new QDBusPendingCallWatcher(state.bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [shared = state_](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         State& state = *shared;
                         // Cleared before the error check, so that after a failure a release and a
                         // new inhibit can ask again.
                         state.asking = false;
                         const QDBusPendingReply<quint32> reply = *finished;
                         if (reply.isError()) {
                             state.failed(reply.error().message());
                             return;
                         }
                         if (state.wanted) {
                             state.cookie = reply.value();
                         } else {
                             state.unInhibit(reply.value()); // released meanwhile
                         }
                     });
}

void ScreenSaverInhibitor::release() {
    State& state = *state_;
    // With a call still unanswered there is no cookie to return yet; clearing wanted makes the
    // reply handler return it on arrival.
    state.wanted = false;
    if (state.cookie) {
        state.unInhibit(*state.cookie);
        // Forgetting the cookie makes a second release, such as the destructor's, send nothing.
        state.cookie.reset();
    }
}

bool ScreenSaverInhibitor::waitingForAnswer() const {
    return state_->asking;
}

bool ScreenSaverInhibitor::inhibited() const {
    return state_->wanted && state_->cookie.has_value();
}

} // namespace orvane::platform::qt

#pragma once

#include <QDBusConnection>
#include <QString>
#include <memory>

namespace orvane::platform::qt {

// The desktop's notifications: org.freedesktop.Notifications.Notify on the session bus. Each
// notice replaces the one before it (a drop replaces the connection it ends), so a flapping
// cable leaves one bubble, not a pile. The calls do not wait for the bus; where no server
// answers, the first failure is logged and the rest are dropped quietly. Main thread.
class DesktopNotifications {
public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";
    static constexpr const char* application = "Orvane";
    static constexpr const char* icon = "org.orvane.Orvane";
    // The desktop entry, for servers that group or style by application.
    static constexpr const char* desktopEntry = "org.orvane.Orvane";

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus());
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    void notify(const QString& summary, const QString& body);
    // Notices sent; the last one's id from the server (0 before it answered).
    int sent() const;
    quint32 lastId() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace orvane::platform::qt

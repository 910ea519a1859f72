#pragma once

#include <QDBusConnection>
#include <QString>
#include <memory>

namespace orvane::platform::qt {

// Keeps the display awake while a picture is shown: org.freedesktop.ScreenSaver.Inhibit on the
// session bus (the desktop then neither blanks, dims nor locks the screen), UnInhibit on release.
// The calls do not wait for the bus. Where no such service answers, the first failure is logged
// and inhibiting does nothing. Main thread.
class ScreenSaverInhibitor {
public:
    static constexpr const char* service = "org.freedesktop.ScreenSaver";
    static constexpr const char* path = "/org/freedesktop/ScreenSaver";
    // How the application names itself to the service: its desktop id, which GNOME's session
    // manager shows and matches to the desktop entry.
    static constexpr const char* application = "org.orvane.Orvane";

    explicit ScreenSaverInhibitor(QDBusConnection bus = QDBusConnection::sessionBus());
    // Releases; an answer still on its way is released when it arrives.
    ~ScreenSaverInhibitor();
    ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
    ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

    // Asks for the inhibition, unless one is held or asked for already.
    void inhibit(const QString& reason);
    void release();
    // The service has granted an inhibition that is not released.
    bool inhibited() const;
    // A call to the service has not been answered yet.
    bool waitingForAnswer() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace orvane::platform::qt

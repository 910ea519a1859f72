#pragma once

#include <QByteArray>
#include <QString>

namespace orvane::platform::qt {

// X11 startup notification, for a start that hands over to a running Orvane: the launcher shows
// that a program is starting (a busy pointer, a spinning task-bar entry) until a window of that
// program announces the start's identifier as done. The later start shows no window, so the
// running one does it for it. Main thread; everything is a no-op off Qt's X11 platform.
class StartupNotification {
public:
    // The identifier this process was started with (DESKTOP_STARTUP_ID), empty without one. Qt's
    // X11 platform takes it out of the environment at start, so it is asked from there.
    static QString launchedWith();

    // Before a start named id shows the window: the next window Qt shows carries the identifier,
    // for the window manager's decision to give it the focus.
    static void prepare(const QString& id);
    // After: announces the start as done to the launcher, which matters where the window was
    // shown already (Qt announces it only when it maps one), and keeps the identifier off the
    // windows shown later.
    static void complete(const QString& id);

    // The message that ends the start named id, with its terminating zero byte. Values with a
    // quote or a backslash are quoted and escaped.
    static QByteArray removeMessage(const QString& id);
};

} // namespace orvane::platform::qt

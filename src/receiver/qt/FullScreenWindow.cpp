#include "receiver/qt/FullScreenWindow.h"

#include "receiver/qt/X11WindowProperties.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

namespace orvane::receiver::qt {

namespace {

QScreen* orPrimary(QScreen* screen) {
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

QRect geometryOf(QScreen* screen) {
    return screen != nullptr ? screen->geometry() : QRect();
}

} // namespace

FullScreenWindow::FullScreenWindow(std::shared_ptr<gl::GlDevice> device, QScreen* screen,
                                   X11RefreshTicks x11Ticks)
    : SurfaceWindow(std::move(device), std::move(x11Ticks), orPrimary(screen), geometryOf(orPrimary(screen)),
                    Qt::Window | Qt::FramelessWindowHint, QStringLiteral("Orvane"))
    , target_(orPrimary(screen)) {}

void FullScreenWindow::showWindow() {
    if (!isVisible() && onX11()) {
        // A window manager reads these when the window is mapped and drops them when it is
        // withdrawn, so they are written before every showing.
        X11WindowProperties properties = x11Properties();
        properties.addStates(
            {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
        properties.setOnAllDesktops();
    }
    // The screen it was made for, unless that one has gone.
    if (QScreen* target = target_ != nullptr ? target_.data() : screen()) {
        setGeometry(target->geometry());
    }
    showFullScreen();
    setCursor(Qt::BlankCursor);
}

void FullScreenWindow::windowHidden() {
    unsetCursor();
}

void FullScreenWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        requestExit();
        event->accept();
        return;
    }
    SurfaceWindow::keyPressEvent(event);
}

} // namespace orvane::receiver::qt

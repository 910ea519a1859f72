#include "receiver/qt/FullScreenWindow.h"

#include "receiver/qt/X11WindowProperties.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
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
    const std::vector<std::string> states = {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                                             "_NET_WM_STATE_SKIP_PAGER"};
    if (!isVisible() && onX11()) {
        // A window manager reads these when the window is mapped and drops them when it is
        // withdrawn, so they are written before every showing.
        X11WindowProperties properties = x11Properties();
        properties.addStates(states);
        properties.setOnAllDesktops();
    }
    // The screen it was made for, unless that one has gone.
    if (QScreen* target = target_ != nullptr ? target_.data() : screen()) {
        setGeometry(target->geometry());
    }
    showFullScreen();
    if (onX11()) {
        // Asked again of the window manager, in case it saw the last hiding only now and
        // cleared what was written above (full screen included, which Qt writes the same way).
        X11WindowProperties properties = x11Properties();
        std::vector<std::string> all = states;
        all.insert(all.begin(), "_NET_WM_STATE_FULLSCREEN");
        properties.requestStates(all);
        properties.requestOnAllDesktops();
    }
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
    if (event->matches(QKeySequence::Quit)) {
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
        event->accept();
        return;
    }
    SurfaceWindow::keyPressEvent(event);
}

void FullScreenWindow::closeEvent(QCloseEvent* event) {
    // Closed from the desktop: as Escape. The window itself is kept for the next present.
    SurfaceWindow::closeEvent(event);
    requestExit();
}

} // namespace orvane::receiver::qt

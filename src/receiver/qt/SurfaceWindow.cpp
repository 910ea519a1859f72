/*
 * Joins a Qt window to the EGL view that draws in it. The constructor makes the native window,
 * then the view on it; present() and orderOut() show and hide that same pair as often as needed,
 * and the close button ends in orderOut() too. Refresh ticks come from the view on Wayland and
 * from the given factory on X11.
 */
#include "receiver/qt/SurfaceWindow.h"

#include "receiver/qt/X11WindowProperties.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>
#include <X11/Xlib.h>

namespace orvane::receiver::qt {

SurfaceWindow::SurfaceWindow(std::shared_ptr<gl::GlDevice> device, X11RefreshTicks x11Ticks, QScreen* screen,
                             const QRect& geometry, Qt::WindowFlags flags, const QString& title)
    : QWindow(screen)
    , onX11_(QGuiApplication::platformName() == QLatin1String("xcb"))
    , x11Ticks_(std::move(x11Ticks)) {
    setFlags(flags);
    setTitle(title);
    // Before the native window exists: Qt would otherwise make it at a default place, on the
    // primary screen.
    setGeometry(geometry);
    // x11Properties() and the view need the native window, so it is made before both.
    create();
    if (onX11_) {
        x11Properties().setBlackBackground();
    }
    view_ = EglSurfaceView::create(std::move(device), *this);
}

SurfaceWindow::~SurfaceWindow() {
    // The surface goes while the native window it was made on still exists.
    view_->detach();
}

X11WindowProperties SurfaceWindow::x11Properties() const {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return X11WindowProperties(x11 != nullptr ? x11->connection() : nullptr,
                               static_cast<std::uint32_t>(winId()));
}

void SurfaceWindow::setOnDrawableResize(std::function<void()> callback) {
    view_->setOnDrawableResize(std::move(callback));
}

void SurfaceWindow::setOnExit(std::function<void()> callback) {
    onExit_ = std::move(callback);
}

void SurfaceWindow::present() {
    showWindow();
    raise();
    requestActivate();
}

void SurfaceWindow::orderOut() {
    // The surface is released before the window is hidden; windowHidden() comes last, so a
    // subclass acts on a window already hidden.
    view_->releaseSurface();
    hide();
    windowHidden();
}

double SurfaceWindow::screenRefreshRate() const {
    QScreen* current = screen();
    return current != nullptr ? current->refreshRate() : 0;
}

std::unique_ptr<RefreshTickSource> SurfaceWindow::refreshTicks() {
    if (!onX11_) {
        return view_->presentationTicks();
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11Ticks_ || x11 == nullptr) {
        return nullptr;
    }
    // The display's name is passed, not Qt's connection, so the source can open one of its own.
    return x11Ticks_(DisplayString(x11->display()), static_cast<unsigned long>(winId()));
}

void SurfaceWindow::requestExit() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The callback may destroy this window and onExit_ with it, so a copy is run. Qt drops
            // the queued call if the window is gone before its turn.
            if (auto callback = onExit_) {
                callback();
            }
        },
        Qt::QueuedConnection);
}

void SurfaceWindow::closeEvent(QCloseEvent* event) {
    // Kept for the next present: Qt would destroy the native window and its surface.
    event->ignore();
    orderOut();
}

} // namespace orvane::receiver::qt

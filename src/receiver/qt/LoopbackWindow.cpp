#include "receiver/qt/LoopbackWindow.h"

#include "receiver/qt/X11WindowProperties.h"

#include <QGuiApplication>
#include <QScreen>

namespace orvane::receiver::qt {

namespace {

// Centred on the main screen.
QRect centred(int width, int height) {
    const QSize size(std::max(width, 1), std::max(height, 1));
    QPoint origin;
    if (QScreen* main = QGuiApplication::primaryScreen()) {
        const QRect area = main->availableGeometry();
        origin = QPoint(area.x() + (area.width() - size.width()) / 2,
                        area.y() + (area.height() - size.height()) / 2);
    }
    return QRect(origin, size);
}

} // namespace

LoopbackWindow::LoopbackWindow(std::shared_ptr<gl::GlDevice> device, int width, int height, int aspectWidth,
                               int aspectHeight, X11RefreshTicks x11Ticks)
    : SurfaceWindow(std::move(device), std::move(x11Ticks), QGuiApplication::primaryScreen(),
                    centred(width, height), Qt::Window, QString::fromLatin1(title))
    , aspectWidth_(aspectWidth)
    , aspectHeight_(aspectHeight) {}

void LoopbackWindow::showWindow() {
    show();
    if (onX11()) {
        // Qt rewrites the size hints when it shows or places the window, so they follow it.
        x11Properties().setAspectRatio(aspectWidth_, aspectHeight_);
    }
}

} // namespace orvane::receiver::qt

#pragma once

#include "receiver/qt/SurfaceWindow.h"

#include <QPointer>
#include <QScreen>

namespace orvane::receiver::qt {

// The borderless window that covers one screen while a sender's display is shown: full screen
// through the window manager's full-screen state where one runs (it is placed on the screen's
// geometry first, which is also all it needs where none runs), on every desktop, left out of the
// task bar and pager. The pointer is hidden over it while it is shown. Escape and the desktop's
// close (Alt+F4, the window manager's close) call onExit; the application's Quit shortcut
// (Ctrl+Q), which the main window's menu cannot see from here, asks the application to quit with
// a QEvent::Quit, as a desktop's session does.
class FullScreenWindow : public SurfaceWindow {
public:
    // screen: the one to cover; the primary screen when null.
    FullScreenWindow(std::shared_ptr<gl::GlDevice> device, QScreen* screen, X11RefreshTicks x11Ticks = {});

protected:
    void showWindow() override;
    void windowHidden() override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<QScreen> target_;
};

} // namespace orvane::receiver::qt

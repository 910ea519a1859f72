#pragma once

#include "receiver/RefreshTickSource.h"
#include "receiver/gl/DisplayWindow.h"
#include "receiver/gl/GlDevice.h"
#include "receiver/qt/EglSurfaceView.h"

#include <QWindow>
#include <functional>
#include <memory>
#include <string>

namespace orvane::receiver::qt {

class X11WindowProperties;

// Makes the per-refresh tick source of an X window's output (the Present extension's; the
// programs pass receiver::x11::PresentRefreshTicks in).
using X11RefreshTicks =
    std::function<std::unique_ptr<RefreshTickSource>(const std::string& displayName, unsigned long window)>;

// A top-level QWindow that shows the picture: black, with an EglSurfaceView on its native surface.
// Qt knows it, so its focus reaches QGuiApplication::applicationStateChanged and its screen
// follows Qt's screens. Closing it (the window manager's close button) only orders it out.
class SurfaceWindow : public QWindow, public gl::DisplayWindow {
public:
    ~SurfaceWindow() override;

    std::shared_ptr<gl::DrawableSource> view() const override { return view_; }
    const std::shared_ptr<EglSurfaceView>& surfaceView() const { return view_; }
    void setOnDrawableResize(std::function<void()> callback) override;
    void setOnExit(std::function<void()> callback) override;
    // Shows the window (showWindow), raises it and asks for the keyboard focus.
    void present() override;
    // Releases the view's surface first; pictures presented while the window is hidden are dropped
    // (the session pauses the driver before).
    void orderOut() override;
    bool isShown() const override { return isVisible(); }
    double screenRefreshRate() const override;
    std::unique_ptr<RefreshTickSource> refreshTicks() override;

    // On Qt's xcb platform (else on Wayland).
    bool onX11() const { return onX11_; }
    // The window's X properties through Qt's connection. Only on X11.
    X11WindowProperties x11Properties() const;

protected:
    // Makes the native window at that place (not shown) and the view on it.
    SurfaceWindow(std::shared_ptr<gl::GlDevice> device, X11RefreshTicks x11Ticks, QScreen* screen,
                  const QRect& geometry, Qt::WindowFlags flags, const QString& title);
    virtual void showWindow() = 0;
    virtual void windowHidden() {}
    // Calls onExit on a later turn of the event loop (it may destroy the window).
    void requestExit();
    void closeEvent(QCloseEvent* event) override;

private:
    bool onX11_;
    X11RefreshTicks x11Ticks_;
    std::shared_ptr<EglSurfaceView> view_;
    std::function<void()> onExit_;
};

} // namespace orvane::receiver::qt

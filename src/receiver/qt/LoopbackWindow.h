#pragma once

#include "receiver/qt/SurfaceWindow.h"

namespace orvane::receiver::qt {

// The loopback test's ordinary window: titled "Orvane Loopback", closable, resizable, its content
// kept at the picture's aspect ratio (window-manager aspect hints), centred on the main screen
// when first shown.
class LoopbackWindow : public SurfaceWindow {
public:
    static constexpr const char* title = "Orvane Loopback";

    // width × height: the content's size; aspectWidth : aspectHeight: the ratio it keeps.
    LoopbackWindow(std::shared_ptr<gl::GlDevice> device, int width, int height, int aspectWidth,
                   int aspectHeight, X11RefreshTicks x11Ticks = {});

protected:
    void showWindow() override;

private:
    int aspectWidth_;
    int aspectHeight_;
};

} // namespace orvane::receiver::qt

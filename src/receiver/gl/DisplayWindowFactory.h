#pragma once

#include "platform/ScreenInfo.h"
#include "receiver/gl/DisplayWindow.h"
#include "receiver/gl/EglDisplay.h"
#include "receiver/gl/GlDevice.h"

#include <memory>

namespace orvane::receiver::gl {

// Makes the receiver's windows on the window system the program runs on. Main thread only.
class DisplayWindowFactory {
public:
    virtual ~DisplayWindowFactory() = default;

    // The EGL display the windows' surfaces live on: a renderer that draws into these windows
    // makes its device on it (GlDevice::create). Throws RendererError noDevice when there is none.
    virtual std::shared_ptr<EglDisplay> eglDisplay() = 0;

    // A borderless window covering the screen, on every desktop and left out of the task bar and
    // pager, black until the first picture. Not shown yet. Throws RendererError noDevice when its
    // surface cannot be made.
    virtual std::unique_ptr<DisplayWindow> makeFullScreenWindow(std::shared_ptr<GlDevice> device,
                                                                const platform::ScreenInfo& screen) = 0;
    // An ordinary titled ("Orvane Loopback"), closable, resizable window whose content is width ×
    // height (device-independent pixels), kept at the aspect ratio aspectWidth : aspectHeight and
    // centred on the main screen. Closing it only orders it out. Not shown yet.
    virtual std::unique_ptr<DisplayWindow> makeLoopbackWindow(std::shared_ptr<GlDevice> device, int width,
                                                              int height, int aspectWidth,
                                                              int aspectHeight) = 0;
};

} // namespace orvane::receiver::gl

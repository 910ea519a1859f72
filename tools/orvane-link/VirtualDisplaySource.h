#pragma once

#include "CaptureSource.h"
#include "link/PanelGeometry.h"
#include "sender/CapturedDisplay.h"
#include "sender/x11/X11DisplayBackend.h"

#include <memory>
#include <string>

namespace orvane::tools {

// A real virtual display as the capture source: made at construction with exactly the asked
// pixel size (a RandR monitor beside the desktop of $DISPLAY, or a private headless X server) and
// captured as the sender session captures it. The display goes away when the source is stopped or
// destroyed; when the display or its capture ends by itself, the source reports the end.
class VirtualDisplaySource : public CaptureSource {
public:
    using Backend = sender::x11::X11DisplayBackend::Kind;

    // Throws platform::Error when the backend cannot be had here or the display cannot be made.
    VirtualDisplaySource(Backend backend, int width, int height);

    int width() const override { return width_; }
    int height() const override { return height_; }
    void start(Deliver deliver) override;
    void onEnd(End end) override;
    void stop() override { display_->stop(); }

    // One line for a person: where the display is and how to put programs on it.
    std::string description() const;

    // A panel of `width` × `height` points at scale 1, whole (no notch), so that the display has
    // exactly that many pixels.
    static link::PanelGeometry panelFor(int width, int height);

private:
    static void checkRandR();
    std::string monitorPlacement() const;

    const Backend backend_;
    const int width_;
    const int height_;
    std::unique_ptr<sender::CapturedDisplay> display_;
};

} // namespace orvane::tools

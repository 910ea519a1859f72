#pragma once

#include "CaptureSource.h"
#include "link/PanelGeometry.h"
#include "program/DisplayBackends.h"
#include "sender/CapturedDisplay.h"

#include <memory>
#include <optional>
#include <string>

namespace orvane::tools {

// A real virtual display as the capture source: made at construction by the given backend with
// exactly the asked pixel size (an output or a RandR monitor beside the desktop of $DISPLAY, or a
// private headless X server) and captured as the sender session captures it. The display goes away when the
// source is stopped or destroyed; when the display or its capture ends by itself, the source reports the end.
class VirtualDisplaySource : public CaptureSource {
public:
    // Throws platform::Error when the display cannot be made.
    VirtualDisplaySource(program::DisplayBackends::Platforms backend, int width, int height);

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
    // Where the display's monitor is, and the output it is on (empty for a monitor of no output).
    struct Placement {
        int x = 0;
        int y = 0;
        std::string output;
    };
    std::optional<Placement> placement() const;

    const std::string backend_;
    const int width_;
    const int height_;
    std::unique_ptr<sender::CapturedDisplay> display_;
};

} // namespace orvane::tools

#pragma once

#include "CaptureSource.h"
#include "app/DisplayBackends.h"
#include "link/PanelGeometry.h"
#include "sender/DisplayPlatform.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::platform {
class SerialQueue;
}

namespace orvane::sender {
class ScreenCapturer;
class VirtualDisplay;
} // namespace orvane::sender

namespace orvane::tools {

// A real virtual display as the capture source: made at construction by the given backend with
// exactly the asked pixel size (an output or a RandR monitor beside the desktop of $DISPLAY, or a
// private headless X server) and switched to its mode; start captures it as the sender session
// does, on the capture queue.
// The display goes away when the source is stopped or destroyed. When the display or its
// capture ends by itself, the source reports the end.
class VirtualDisplaySource : public CaptureSource {
public:
    // Throws platform::Error when the display cannot be made.
    VirtualDisplaySource(app::DisplayBackends::Platforms backend, int width, int height);
    ~VirtualDisplaySource() override;

    int width() const override { return width_; }
    int height() const override { return height_; }
    void start(Deliver deliver) override;
    void onEnd(End end) override;
    void stop() override;

    // Where programs reach the display.
    sender::DisplayConnection connection() const { return connection_; }
    // One line for a person: where the display is and how to put programs on it.
    std::string description() const;

    // A panel of `width` × `height` points at scale 1, whole (no notch), so that the display has
    // exactly that many pixels.
    static link::PanelGeometry panelFor(int width, int height);

private:
    // What the capture and termination callbacks share with the source; they may outlive it.
    struct Outlet {
        std::mutex mutex;
        Deliver deliver;
        End end;
        bool stopped = false;
        // Why the display or its capture ended, once it has; reported through `end` once.
        std::optional<std::string> endReason;
        bool endReported = false;
        void reportEnd(); // with mutex held
        void frame(sender::CapturedFrame frame);
        void ended(std::string error);
    };

    // Where the display's monitor is, and the output it is on (empty for a monitor of no output).
    struct Placement {
        int x = 0;
        int y = 0;
        std::string output;
    };
    std::optional<Placement> placement() const;

    const app::DisplayBackends::Platforms backend_;
    const int width_;
    const int height_;
    const std::shared_ptr<Outlet> outlet_;
    std::unique_ptr<sender::VirtualDisplay> display_;
    sender::DisplayConnection connection_;
    std::string mode_;
    std::shared_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<sender::ScreenCapturer> capturer_;
};

} // namespace orvane::tools

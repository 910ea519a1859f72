#pragma once

#include "link/PanelGeometry.h"
#include "platform/TaskCancellation.h"
#include "sender/CapturePlatform.h"
#include "sender/CapturedFrame.h"
#include "sender/DisplayPlatform.h"
#include "sender/DisplayShape.h"

#include <cstdint>
#include <functional>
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

// A virtual display and its capture, made together: construction creates the display on the
// display platform and switches it to its mode; start captures it on the capture queue with a
// capture platform made for the display's connection. When the display or its capture ends by
// itself, the owner hears of it once. Stopping (or destroying) ends the capture and removes the
// display. Construction, start and stop block while the platforms work: call them from one thread
// at a time, one that may wait.
class CapturedDisplay {
public:
    // Makes the capture platform that reaches a display through its connection.
    using CapturePlatformFactory = std::function<std::shared_ptr<CapturePlatform>(const DisplayConnection&)>;
    using FrameHandler = std::function<void(const CapturedFrame& frame)>;

    struct End {
        enum class Cause { displayEnded, captureStopped };
        Cause cause;
        // "The virtual display ended", or "Capture stopped: " and the capture's error.
        std::string reason;
        bool operator==(const End&) const = default;
    };
    using EndHandler = std::function<void(const End& end)>;

    // Throws VirtualDisplayError, platform::CancellationError or the platform's error; nothing is
    // left behind then.
    CapturedDisplay(std::shared_ptr<DisplayPlatform> displays, CapturePlatformFactory captures,
                    const link::PanelGeometry& panel, DisplayShape shape,
                    const platform::TaskCancellation& cancellation = platform::TaskCancellation::none());
    ~CapturedDisplay();
    CapturedDisplay(const CapturedDisplay&) = delete;
    CapturedDisplay& operator=(const CapturedDisplay&) = delete;

    // Frames of the display's pixel size.
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    // Where programs reach the display, and its mode text as it was made.
    const DisplayConnection& connection() const { return connection_; }
    const std::string& modeDescription() const { return modeDescription_; }
    // The display itself, until stop.
    const VirtualDisplay* display() const { return display_.get(); }

    // Called with the end, once, on a thread of the platforms (at once when the end came before);
    // never after stop. The first end is the only one: a display that ends after its capture
    // stopped, or the other way round, is not reported again.
    void onEnd(EndHandler end);
    // Starts capturing; frames reach onFrame on the capture queue until the end or stop. Throws
    // CaptureError, platform::CancellationError or the platform's error, and the end's reason when
    // the display or an earlier capture has ended.
    void start(FrameHandler onFrame,
               const platform::TaskCancellation& cancellation = platform::TaskCancellation::none());
    // Ends the capture and removes the display; afterwards nothing is called. Safe to repeat.
    void stop();

private:
    // What the platforms' callbacks share with the object; they may outlive it.
    struct Outlet {
        std::mutex mutex;
        FrameHandler frame;
        EndHandler end;
        bool stopped = false;
        std::optional<End> ended;
        bool reported = false;
        void report(); // with mutex held
        void deliver(const CapturedFrame& frame);
        void finish(End end);
    };

    const std::shared_ptr<Outlet> outlet_;
    const CapturePlatformFactory captures_;
    std::shared_ptr<DisplayPlatform> displays_;
    std::shared_ptr<VirtualDisplay> display_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    DisplayConnection connection_;
    std::string modeDescription_;
    std::shared_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<ScreenCapturer> capturer_;
};

} // namespace orvane::sender

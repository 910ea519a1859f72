#pragma once

#include "platform/Error.h"
#include "platform/TaskCancellation.h"
#include "sender/CapturePlatform.h"
#include "sender/CapturedFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orvane::platform {
class SerialQueue;
}

namespace orvane::sender {

// Streams the pixels of one display and hands every complete frame, with the rectangles that
// changed, to its owner. start and stop block while the platform works (run them on a thread
// that may wait); frames arrive on the owner's serial queue.
class ScreenCapturer : public CaptureStreamDelegate, public std::enable_shared_from_this<ScreenCapturer> {
public:
    using FrameHandler = std::function<void(const CapturedFrame&)>;
    using StopHandler = std::function<void(const platform::Error&)>;

    static std::shared_ptr<ScreenCapturer> create(std::shared_ptr<CapturePlatform> platform,
                                                  std::uint32_t displayID, std::int64_t width,
                                                  std::int64_t height, FrameHandler onFrame,
                                                  StopHandler onStop,
                                                  std::shared_ptr<platform::SerialQueue> queue);

    // Throws CaptureError, platform::CancellationError (soon after `cancellation` is cancelled) or
    // the platform's error; the capturer may then be started again.
    void start(const platform::TaskCancellation& cancellation = platform::TaskCancellation::none());
    // Stops and forgets the running stream; without one it does nothing. Throws the platform's error.
    // A stream that the platform ended by itself is let go here too (or at the next start), on the
    // caller's thread, so that its threads are joined by their owner and never end it themselves.
    void stop();
    bool running() const;

    std::uint32_t displayID() const { return displayID_; }
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

    // The frame configuration every stream of this capturer is created with.
    static CaptureConfiguration configuration(std::int64_t width, std::int64_t height);

    void streamDidOutputFrame(CaptureStream& stream, CaptureFrameStatus status,
                              const CapturedFrame& frame) override;
    void streamDidStop(CaptureStream& stream, const platform::Error& error) override;

private:
    ScreenCapturer(std::shared_ptr<CapturePlatform> platform, std::uint32_t displayID, std::int64_t width,
                   std::int64_t height, FrameHandler onFrame, StopHandler onStop,
                   std::shared_ptr<platform::SerialQueue> queue);
    void waitForDisplay(const platform::TaskCancellation& cancellation);
    // Stops (joining its threads) and releases a stream the platform ended by itself.
    void releaseEnded();

    const std::shared_ptr<CapturePlatform> platform_;
    const std::uint32_t displayID_;
    const std::int64_t width_;
    const std::int64_t height_;
    const FrameHandler onFrame_;
    const StopHandler onStop_;
    const std::shared_ptr<platform::SerialQueue> queue_;

    // Guards the stream fields against the stop callback, which comes on another thread.
    mutable std::mutex mutex_;
    std::shared_ptr<CaptureStream> stream_;
    // A stream the platform stopped: its report came on its own thread, which must not be the one
    // to release it. Kept until the owner's next stop or start.
    std::shared_ptr<CaptureStream> ended_;
    // The stream being started, and the error if the platform stopped it before start returned.
    CaptureStream* starting_ = nullptr;
    std::optional<platform::Error> stoppedWhileStarting_;
};

} // namespace orvane::sender

#pragma once

#include "platform/Error.h"
#include "sender/CapturedFrame.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::platform {
class SerialQueue;
class TaskCancellation;
} // namespace orvane::platform

namespace orvane::sender {

// The status a stream gives each frame; only complete frames carry a new picture.
enum class CaptureFrameStatus : std::int64_t {
    complete = 0,
    idle = 1,
    blank = 2,
    suspended = 3,
    started = 4,
    stopped = 5
};

// How a stream is asked to capture.
struct CaptureConfiguration {
    std::int64_t width = 0;
    std::int64_t height = 0;
    // The shortest time between two frames.
    std::chrono::nanoseconds minimumFrameInterval{1'000'000'000 / 120};
    bool showsCursor = true;
    // How many frames the owner may hold at once: the images a stream keeps.
    int queueDepth = 6;
};

class CaptureStream;

// What a stream reports to; the stream holds it weakly.
class CaptureStreamDelegate {
public:
    virtual ~CaptureStreamDelegate() = default;
    // A frame of the stream with its status, on the queue given to CaptureStream::addOutput: its
    // image (null when the buffer has none), the rectangles that changed since the stream's
    // previous frame in the frame's pixel coordinates, and its capture time (host time).
    virtual void streamDidOutputFrame(CaptureStream& stream, CaptureFrameStatus status,
                                      const CapturedFrame& frame) = 0;
    // The platform ended the stream by itself; on a thread of the platform's choosing.
    virtual void streamDidStop(CaptureStream& stream, const platform::Error& error) = 0;
};

// One capture stream of one display. Every operation blocks until the platform has answered and
// throws the platform's error (a platform::Error) when it fails.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Delivers the stream's frames to `output` on `queue`.
    virtual void addOutput(std::weak_ptr<CaptureStreamDelegate> output,
                           std::shared_ptr<platform::SerialQueue> queue) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// The screen-capture facility underneath ScreenCapturer.
class CapturePlatform {
public:
    // `cancellation`, when given, is the platform's own: it ends the waits at shutdown.
    explicit CapturePlatform(std::shared_ptr<platform::TaskCancellation> cancellation = nullptr);
    virtual ~CapturePlatform();
    // True when the process may record the screen.
    virtual bool screenCaptureAllowed() = 0;
    // Asks the user for the permission; the outcome is not reported.
    virtual void requestScreenCaptureAccess() = 0;
    // The identifiers of the displays that can be captured now; throws the platform's error.
    virtual std::vector<std::uint32_t> shareableDisplays() = 0;
    // A stream of the whole display that reports to `delegate`; throws the platform's error.
    virtual std::shared_ptr<CaptureStream> createStream(std::uint32_t displayID,
                                                        const CaptureConfiguration& configuration,
                                                        std::weak_ptr<CaptureStreamDelegate> delegate) = 0;
    // Waits, or throws platform::CancellationError as soon as `cancellation` or the platform's own
    // cancellation is cancelled.
    virtual void sleep(std::chrono::milliseconds duration, const platform::TaskCancellation& cancellation);

private:
    const std::shared_ptr<platform::TaskCancellation> cancellation_;
};

} // namespace orvane::sender

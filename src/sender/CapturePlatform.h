#pragma once

#include "platform/Error.h"
#include "sender/CapturedFrame.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {
class SerialQueue;
class TaskCancellation;
} // namespace orvane::platform

namespace orvane::sender {

enum class CaptureOutputType { screen, audio, microphone };

// The status values a stream attaches to each frame; only complete frames carry a new picture.
enum class CaptureFrameStatus : std::int64_t {
    complete = 0,
    idle = 1,
    blank = 2,
    suspended = 3,
    started = 4,
    stopped = 5
};

// One frame-information dictionary of a sample, as far as it could be read. Every entry may be
// missing or of the wrong kind; the capturer decides what that means.
struct CaptureFrameInfo {
    // None when the status entry is absent or not an integer.
    std::optional<std::int64_t> status;
    // None when the dirty-rectangle entry is absent or not a list of dictionaries; an element is
    // none when its dictionary does not convert to a rectangle.
    std::optional<std::vector<std::optional<DirtyRect>>> dirtyRects;
};

// One buffer a stream hands to its output.
struct CaptureSample {
    CaptureOutputType outputType = CaptureOutputType::screen;
    // The sample's attachment dictionaries; empty when it has none or they cannot be read.
    std::vector<CaptureFrameInfo> attachments;
    // The frame's BGRA image; null when the sample has none. Holding it keeps the pixels valid.
    std::shared_ptr<PixelBuffer> image;
    // The presentation time stamp in seconds of the host clock; none when the stamp is invalid.
    std::optional<double> presentationTime;
};

// How a stream is asked to capture.
struct CaptureConfiguration {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool scalesToFit = false;
    std::uint32_t pixelFormat = 0;
    std::string colorSpaceName;
    // Minimum time between two frames, as value / timescale seconds.
    std::int64_t minimumFrameIntervalValue = 1;
    std::int32_t minimumFrameIntervalTimescale = 120;
    bool showsCursor = true;
    bool capturesAudio = false;
    int queueDepth = 6;
};

class CaptureStream;

// What a stream reports to; the stream holds it weakly.
class CaptureStreamDelegate {
public:
    virtual ~CaptureStreamDelegate() = default;
    // A buffer of the stream, on the queue given to CaptureStream::addOutput.
    virtual void streamDidOutputSample(CaptureStream& stream, const CaptureSample& sample) = 0;
    // The platform ended the stream by itself; on a thread of the platform's choosing.
    virtual void streamDidStop(CaptureStream& stream, const platform::Error& error) = 0;
};

// One capture stream of one display. Every operation blocks until the platform has answered and
// throws the platform's error (a platform::Error) when it fails.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Delivers the stream's screen buffers to `output` on `queue`.
    virtual void addOutput(std::weak_ptr<CaptureStreamDelegate> output,
                           std::shared_ptr<platform::SerialQueue> queue) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// The screen-capture facility underneath ScreenCapturer.
class CapturePlatform {
public:
    virtual ~CapturePlatform() = default;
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
    // The host clock now, in seconds.
    virtual double hostTimeSeconds() = 0;
    // Waits, or throws platform::CancellationError as soon as `cancellation` is cancelled.
    virtual void sleep(std::chrono::milliseconds duration,
                       const platform::TaskCancellation& cancellation) = 0;
};

} // namespace orvane::sender

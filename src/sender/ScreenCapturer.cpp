/*
 * Captures one display and passes its complete frames to the owner's handler. start checks
 * permission, waits for the display to be listed, then creates and starts a stream, which reports
 * back through streamDidOutputFrame and streamDidStop. A stream moves between three fields under
 * mutex_: starting_ while its start runs, stream_ once it is kept, and ended_ after the platform
 * stopped it by itself. Streams are stopped outside the lock, because stopping joins threads that
 * may want the same lock in streamDidStop.
 */
#include "sender/ScreenCapturer.h"

#include "platform/Log.h"
#include "sender/CaptureError.h"

#include <algorithm>
#include <cstdio>

namespace orvane::sender {

namespace {

constexpr int maximumLooks = 30;
constexpr auto lookInterval = std::chrono::milliseconds(100);

} // namespace

std::shared_ptr<ScreenCapturer> ScreenCapturer::create(std::shared_ptr<CapturePlatform> platform,
                                                       std::uint32_t displayID, std::int64_t width,
                                                       std::int64_t height, FrameHandler onFrame,
                                                       StopHandler onStop,
                                                       std::shared_ptr<platform::SerialQueue> queue) {
    return std::shared_ptr<ScreenCapturer>(new ScreenCapturer(std::move(platform), displayID, width, height,
                                                              std::move(onFrame), std::move(onStop),
                                                              std::move(queue)));
}

ScreenCapturer::ScreenCapturer(std::shared_ptr<CapturePlatform> platform, std::uint32_t displayID,
                               std::int64_t width, std::int64_t height, FrameHandler onFrame,
                               StopHandler onStop, std::shared_ptr<platform::SerialQueue> queue)
    : platform_(std::move(platform))
    , displayID_(displayID)
    , width_(width)
    , height_(height)
    , onFrame_(std::move(onFrame))
    , onStop_(std::move(onStop))
    , queue_(std::move(queue)) {}

CaptureConfiguration ScreenCapturer::configuration(std::int64_t width, std::int64_t height) {
    CaptureConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    // Integer division gives 8,333,333 ns as the shortest gap between frames, so about 120 frames
    // a second at most.
    configuration.minimumFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 120);
    configuration.showsCursor = true;
    configuration.queueDepth = 6;
    return configuration;
}

void ScreenCapturer::waitForDisplay(const platform::TaskCancellation& cancellation) {
    // Looks up to 30 times with 100 ms after each, so a display that does not appear costs about 3
    // s before the error.
    for (int looks = 0;; ++looks) {
        const auto displays = platform_->shareableDisplays();
        if (std::find(displays.begin(), displays.end(), displayID_) != displays.end()) {
            return;
        }
        platform_->sleep(lookInterval, cancellation);
        if (looks == maximumLooks - 1) {
            throw CaptureError(CaptureError::Code::displayNotFound);
        }
    }
}

void ScreenCapturer::releaseEnded() {
    std::shared_ptr<CaptureStream> ended;
    {
        std::lock_guard lock(mutex_);
        ended = std::move(ended_);
        ended_.reset();
    }
    if (ended) {
        // A failure to stop is swallowed, so it cannot keep the calling start or stop from its own
        // work.
        try {
            ended->stop(); // it stopped already; this joins what is left of it
        } catch (const platform::Error&) {
        }
    }
}

void ScreenCapturer::start(const platform::TaskCancellation& cancellation) {
    releaseEnded();
    if (!platform_->screenCaptureAllowed()) {
        platform_->requestScreenCaptureAccess();
        throw CaptureError(CaptureError::Code::permissionDenied);
    }
    waitForDisplay(cancellation);

    // The stream gets weak pointers only: the capturer owns the stream, and a strong pointer back
    // could keep both alive.
    auto stream = platform_->createStream(displayID_, configuration(width_, height_), weak_from_this());
    stream->addOutput(weak_from_this(), queue_);
    {
        std::lock_guard lock(mutex_);
        // Must be set before the stream starts: streamDidStop can come on another thread before
        // start returns, and it knows the stream by this address.
        starting_ = stream.get();
        stoppedWhileStarting_.reset();
    }
    try {
        stream->start();
    } catch (...) {
        // Cleared before the stream is released, so no later callback is matched against a dead
        // address.
        std::lock_guard lock(mutex_);
        starting_ = nullptr;
        throw;
    }
    {
        // Check and hand-over share one lock: a stop report either lands in stoppedWhileStarting_
        // before it or finds stream_ after it.
        std::lock_guard lock(mutex_);
        starting_ = nullptr;
        if (stoppedWhileStarting_) {
            // The platform ended the stream before it was ours to keep: this start did not succeed.
            auto error = std::move(*stoppedWhileStarting_);
            stoppedWhileStarting_.reset();
            throw error;
        }
        stream_ = std::move(stream);
    }
    char line[128];
    std::snprintf(line, sizeof line, "Capturing display %u at %ld×%ld", displayID_, static_cast<long>(width_),
                  static_cast<long>(height_));
    platform::Log::info(platform::LogCategory::capture, line);
}

void ScreenCapturer::stop() {
    releaseEnded();
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard lock(mutex_);
        // Forgotten before it is stopped: running() is false even if the stop throws, and a late
        // streamDidStop no longer matches, so onStop_ is not called for a stop the owner asked
        // for.
        stream = std::move(stream_);
        stream_.reset();
    }
    if (stream) {
        stream->stop();
    }
}

bool ScreenCapturer::running() const {
    std::lock_guard lock(mutex_);
    return stream_ != nullptr;
}

void ScreenCapturer::streamDidOutputFrame(CaptureStream&, CaptureFrameStatus status,
                                          const CapturedFrame& frame) {
    // Idle, blank, suspended, started and stopped frames carry no new picture.
    if (status != CaptureFrameStatus::complete || !frame.pixelBuffer) {
        return;
    }
    if (onFrame_) {
        onFrame_(frame);
    }
}

void ScreenCapturer::streamDidStop(CaptureStream& stream, const platform::Error& error) {
    platform::Log::error(platform::LogCategory::capture, std::string("Capture stopped: ") + error.what());
    bool stopped = false;
    {
        std::lock_guard lock(mutex_);
        if (stream_.get() == &stream) {
            // Not released here: this is the stream's own thread.
            ended_ = std::move(stream_);
            stream_.reset();
            stopped = true;
        } else if (starting_ == &stream) {
            // Kept as a plain platform::Error for start to throw; onStop_ stays silent, since
            // start reports this failure.
            stoppedWhileStarting_ = error;
        }
    }
    // Called without the lock, so the handler may ask running(). It is still on the stream's own
    // thread, so stop belongs on another.
    if (stopped && onStop_) {
        onStop_(error);
    }
}

} // namespace orvane::sender

/*
 * Stands in for screen capture in memory: the platform hands out streams and keeps a shared
 * reference to each, so a test can still reach one that the code under test has let go. Errors set
 * by the test are thrown from the matching call. Frames and platform stops go through weak
 * delegates, so a receiver that is gone is skipped.
 */
#include "fakes/FakeCapturePlatform.h"

#include "fakes/RecordedSleep.h"
#include "platform/TaskCancellation.h"

namespace orvane::fakes {

FakeCaptureImage::FakeCaptureImage(int width, int height, std::size_t bytesPerRow)
    : width_(width)
    , height_(height)
    , bytesPerRow_(bytesPerRow == 0 ? static_cast<std::size_t>(width) * 4 : bytesPerRow) {
    // With bytesPerRow 0, a width of 3 gives rows of 12 bytes, so two rows take 24.
    bytes.assign(bytesPerRow_ * static_cast<std::size_t>(height), 0);
}

void FakeCaptureImage::setPixel(int x, int y, std::uint32_t bgra) {
    std::uint8_t* pixel =
        bytes.data() + static_cast<std::size_t>(y) * bytesPerRow_ + static_cast<std::size_t>(x) * 4;
    // Shifting fixes the order in memory on any machine: 0x11223344 is stored as 11 22 33 44, blue
    // first and alpha last.
    pixel[0] = static_cast<std::uint8_t>(bgra >> 24);
    pixel[1] = static_cast<std::uint8_t>(bgra >> 16);
    pixel[2] = static_cast<std::uint8_t>(bgra >> 8);
    pixel[3] = static_cast<std::uint8_t>(bgra);
}

void FakeCaptureImage::fill(std::uint32_t bgra) {
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            setPixel(x, y, bgra);
        }
    }
}

FakeCaptureStream::FakeCaptureStream(std::uint32_t displayID, sender::CaptureConfiguration configuration,
                                     std::weak_ptr<sender::CaptureStreamDelegate> delegate)
    : displayID(displayID)
    , configuration(std::move(configuration))
    , delegate_(std::move(delegate)) {}

void FakeCaptureStream::addOutput(std::weak_ptr<sender::CaptureStreamDelegate> output,
                                  std::shared_ptr<platform::SerialQueue> outputQueue) {
    // Thrown before anything is stored, so a refused output leaves the earlier output and queue in
    // place.
    if (addOutputError) {
        throw *addOutputError;
    }
    output_ = std::move(output);
    queue = std::move(outputQueue);
}

void FakeCaptureStream::start() {
    // Runs before startError is looked at, so the hook can still make this same start fail.
    if (duringStart) {
        duringStart(*this);
    }
    if (startError) {
        throw *startError;
    }
    started = true;
}

void FakeCaptureStream::stop() {
    ++stopCalls;
    started = false;
    if (stopError) {
        throw *stopError;
    }
}

void FakeCaptureStream::deliver(const sender::CapturedFrame& frame, sender::CaptureFrameStatus status) {
    if (auto output = output_.lock()) {
        output->streamDidOutputFrame(*this, status, frame);
    }
}

void FakeCaptureStream::stopByPlatform(const platform::Error& error) {
    // Cleared first, so the delegate already sees a stopped stream when it is told.
    started = false;
    if (auto delegate = delegate_.lock()) {
        delegate->streamDidStop(*this, error);
    }
}

std::vector<std::uint32_t> FakeCapturePlatform::shareableDisplays() {
    // Counted before the error is thrown, so a failing look also brings listedFromLook nearer.
    ++looks;
    if (listError) {
        throw *listError;
    }
    if (looks < listedFromLook) {
        return {};
    }
    return displays;
}

std::shared_ptr<sender::CaptureStream>
FakeCapturePlatform::createStream(std::uint32_t displayID, const sender::CaptureConfiguration& configuration,
                                  std::weak_ptr<sender::CaptureStreamDelegate> delegate) {
    auto stream = std::make_shared<FakeCaptureStream>(displayID, configuration, std::move(delegate));
    streams.push_back(stream);
    return stream;
}

void FakeCapturePlatform::sleep(std::chrono::milliseconds duration,
                                const platform::TaskCancellation& cancellation) {
    recordSleep(sleeps, onSleep, duration, cancellation);
}

std::shared_ptr<FakeCaptureStream> FakeCapturePlatform::lastStream() const {
    return streams.empty() ? nullptr : streams.back();
}

} // namespace orvane::fakes

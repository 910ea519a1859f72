#pragma once

#include "sender/CapturePlatform.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvane::fakes {

// A BGRA image in ordinary memory, with rows that may be padded; counts its locks.
class FakeCaptureImage : public sender::PixelBuffer {
public:
    FakeCaptureImage(int width, int height, std::size_t bytesPerRow = 0);

    void lockForReading() override { ++locks; }
    void unlockForReading() override { ++unlocks; }
    const std::uint8_t* baseAddress() const override { return withoutMemory ? nullptr : bytes.data(); }
    int width() const override { return width_; }
    int height() const override { return height_; }
    std::size_t bytesPerRow() const override { return bytesPerRow_; }

    // Writes one pixel as blue, green, red, alpha.
    void setPixel(int x, int y, std::uint32_t bgra);
    void fill(std::uint32_t bgra);

    std::vector<std::uint8_t> bytes;
    bool withoutMemory = false;
    int locks = 0;
    int unlocks = 0;

private:
    int width_;
    int height_;
    std::size_t bytesPerRow_;
};

// A capture stream that does what the test says and remembers what it was asked.
class FakeCaptureStream : public sender::CaptureStream {
public:
    FakeCaptureStream(std::uint32_t displayID, sender::CaptureConfiguration configuration,
                      std::weak_ptr<sender::CaptureStreamDelegate> delegate);

    void addOutput(std::weak_ptr<sender::CaptureStreamDelegate> output,
                   std::shared_ptr<platform::SerialQueue> queue) override;
    void start() override;
    void stop() override;

    // Hands a frame to the output, as the platform would on the output's queue.
    void deliver(const sender::CapturedFrame& frame,
                 sender::CaptureFrameStatus status = sender::CaptureFrameStatus::complete);
    // Reports that the platform stopped the stream.
    void stopByPlatform(const platform::Error& error);

    const std::uint32_t displayID;
    const sender::CaptureConfiguration configuration;
    std::shared_ptr<platform::SerialQueue> queue;
    bool started = false;
    int stopCalls = 0;
    std::optional<platform::Error> addOutputError;
    std::optional<platform::Error> startError;
    std::optional<platform::Error> stopError;
    // Runs inside start(), before it returns.
    std::function<void(FakeCaptureStream&)> duringStart;

private:
    std::weak_ptr<sender::CaptureStreamDelegate> delegate_;
    std::weak_ptr<sender::CaptureStreamDelegate> output_;
};

// The capture platform of the tests: displays appear on the look the test chooses, sleeps are
// recorded instead of slept.
class FakeCapturePlatform : public sender::CapturePlatform {
public:
    bool screenCaptureAllowed() override { return allowed; }
    void requestScreenCaptureAccess() override { ++accessRequests; }
    std::vector<std::uint32_t> shareableDisplays() override;
    std::shared_ptr<sender::CaptureStream>
    createStream(std::uint32_t displayID, const sender::CaptureConfiguration& configuration,
                 std::weak_ptr<sender::CaptureStreamDelegate> delegate) override;
    // Records the sleep, runs onSleep, then ends with the cancellation if the caller was cancelled.
    void sleep(std::chrono::milliseconds duration, const platform::TaskCancellation& cancellation) override;

    // The last stream created, or null.
    std::shared_ptr<FakeCaptureStream> lastStream() const;

    bool allowed = true;
    int accessRequests = 0;
    // The displays listed from the given look on (counted from 1); before it nothing is listed.
    std::vector<std::uint32_t> displays;
    int listedFromLook = 1;
    int looks = 0;
    std::optional<platform::Error> listError;
    std::vector<std::chrono::milliseconds> sleeps;
    // Thrown from sleep() when set.
    std::function<void()> onSleep;
    std::vector<std::shared_ptr<FakeCaptureStream>> streams;
};

} // namespace orvane::fakes

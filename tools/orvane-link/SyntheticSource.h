#pragma once

#include "CaptureSource.h"
#include "SyntheticFrames.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvane::tools {

// A capture source of synthetic frames at a fixed rate, on its own thread "Orvane.capture".
// A tick that finds every buffer still held by the sender produces no frame, as a real capture
// would skip it; ticks missed while late are skipped rather than caught up.
class SyntheticSource : public CaptureSource {
public:
    SyntheticSource(SyntheticPattern::Kind kind, int width, int height, int framesPerSecond);
    ~SyntheticSource() override;

    int width() const override { return width_; }
    int height() const override { return height_; }
    void start(Deliver deliver) override;
    void stop() override;

private:
    void run(Deliver deliver);

    const int width_;
    const int height_;
    const int framesPerSecond_;
    SyntheticFrames frames_; // source thread only once started

    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace orvane::tools

#pragma once

#include "sender/CapturedFrame.h"

#include <functional>

namespace orvane::tools {

// Where the send side's frames come from: the synthetic patterns, or a real display.
class CaptureSource {
public:
    using Deliver = std::function<void(sender::CapturedFrame frame)>;

    virtual ~CaptureSource() = default;

    // The size of every frame delivered.
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Starts delivering frames to deliver, on a thread of the source, until stop. Throws
    // platform::Error when the source cannot start.
    virtual void start(Deliver deliver) = 0;
    // After it returns deliver is not called again. Safe to call more than once.
    virtual void stop() = 0;
};

} // namespace orvane::tools

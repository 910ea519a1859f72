#pragma once

#include "sender/CapturedFrame.h"

#include <functional>
#include <string>

namespace orvane::tools {

// Where the send side's frames come from: the synthetic patterns, or a real display.
class CaptureSource {
public:
    using Deliver = std::function<void(sender::CapturedFrame frame)>;
    using End = std::function<void(std::string error)>;

    virtual ~CaptureSource() = default;

    // The size of every frame delivered.
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Starts delivering frames to deliver, on a thread of the source, until stop. Throws
    // platform::Error when the source cannot start.
    virtual void start(Deliver deliver) = 0;
    // A source that can end by itself (its display went away) calls end once, with the reason,
    // on a thread of its own; never after stop. Set before start. Others ignore it.
    virtual void onEnd(End end) { (void)end; }
    // After it returns deliver is not called again. Safe to call more than once.
    virtual void stop() = 0;
};

} // namespace orvane::tools

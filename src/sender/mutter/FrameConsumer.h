#pragma once

#include "sender/mutter/MonitorStream.h"

#include <string>

namespace orvane::sender::mutter {

// What takes the frames of a virtual monitor; called on the mutter loop's thread.
class FrameConsumer {
public:
    virtual ~FrameConsumer() = default;
    // `first` marks the frame a consumer gets when it attaches: the monitor's latest picture.
    virtual void frame(const MonitorStream::Frame& frame, bool first) = 0;
    // The monitor is gone: mutter ended it or its owner released it.
    virtual void ended(const std::string& reason) = 0;
};

} // namespace orvane::sender::mutter

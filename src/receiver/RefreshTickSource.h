#pragma once

#include "receiver/DisplayTicks.h"

#include <memory>

namespace orvane::receiver {

// Reports every refresh of the display that shows the picture into DisplayTicks, the part of
// the display link that the renderer's refresh alignment needs.
class RefreshTickSource {
public:
    virtual ~RefreshTickSource() = default;

    // Starts feeding ticks; called once.
    virtual void start(std::shared_ptr<DisplayTicks> ticks) = 0;
    // Ends the feed and waits for it; ticks is no longer written afterwards.
    virtual void stop() = 0;
};

} // namespace orvane::receiver

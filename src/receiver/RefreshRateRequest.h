#pragma once

#include "receiver/DisplayTicks.h"
#include "receiver/RefreshTickSource.h"

#include <memory>

namespace orvane::receiver {

// Feeds the refreshes of the output that shows the picture into the connection's DisplayTicks for
// as long as it lives. Dropping it ends the feed; afterwards the ticks are left as they were and
// go stale within a second, which turns refresh alignment off.
class RefreshRateRequest {
public:
    // Starts the source; a null source feeds nothing. Throws what the source's start throws.
    RefreshRateRequest(std::unique_ptr<RefreshTickSource> source, std::shared_ptr<DisplayTicks> ticks);
    ~RefreshRateRequest();
    RefreshRateRequest(const RefreshRateRequest&) = delete;
    RefreshRateRequest& operator=(const RefreshRateRequest&) = delete;

    // Whether refreshes are being fed.
    bool active() const { return source_ != nullptr; }

private:
    std::unique_ptr<RefreshTickSource> source_;
};

} // namespace orvane::receiver

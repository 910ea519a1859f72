/*
 * Ties a tick source's running time to an object's lifetime.
 */
#include "receiver/RefreshRateRequest.h"

namespace orvane::receiver {

RefreshRateRequest::RefreshRateRequest(std::unique_ptr<RefreshTickSource> source,
                                       std::shared_ptr<DisplayTicks> ticks) {
    if (source && ticks) {
        source->start(std::move(ticks));
        // Stored only after start returns, so the destructor stops only started sources.
        source_ = std::move(source);
    }
}

RefreshRateRequest::~RefreshRateRequest() {
    if (source_) {
        source_->stop();
    }
}

} // namespace orvane::receiver

/*
 * Gives capture platforms a shared wait that passes the caller's cancellation and the platform's
 * own, which may be null, to a single sleep call.
 */
#include "sender/CapturePlatform.h"

#include "platform/TaskCancellation.h"

#include <utility>

namespace orvane::sender {

CapturePlatform::CapturePlatform(std::shared_ptr<platform::TaskCancellation> cancellation)
    : cancellation_(std::move(cancellation)) {}

CapturePlatform::~CapturePlatform() = default;

void CapturePlatform::sleep(std::chrono::milliseconds duration,
                            const platform::TaskCancellation& cancellation) {
    cancellation.sleep(duration, cancellation_.get());
}

} // namespace orvane::sender

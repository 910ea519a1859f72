#pragma once

#include "platform/TaskCancellation.h"
#include "platform/qt/CancellationToken.h"

#include <memory>

namespace orvane::session {

// A per-call cancellation for a blocking step, cancelled with the task's token.
struct StepCancellation {
    explicit StepCancellation(const platform::CancellationToken& token)
        : cancellation(std::make_shared<platform::TaskCancellation>())
        , registration(token.onCancel([c = cancellation] { c->cancel(); })) {}
    std::shared_ptr<platform::TaskCancellation> cancellation;
    platform::CancellationToken::Registration registration;
};

} // namespace orvane::session

#pragma once

#include "session/SenderSession.h"

#include <functional>

namespace orvane::fakes {

// A browse for receivers that finds nothing by itself (the test reports names to the session);
// with stopped, it notes there that the session stopped it. With available, it reads there
// whether avahi-daemon answers, and keeps the session's handler for the test in onAvailability.
class FakeBrowse : public session::SenderSession::Browse {
public:
    explicit FakeBrowse(bool* stopped = nullptr, const bool* available = nullptr,
                        std::function<void(bool)>* onAvailability = nullptr)
        : stopped_(stopped)
        , available_(available)
        , onAvailability_(onAvailability) {}
    void stop() override {
        if (stopped_ != nullptr) {
            *stopped_ = true;
        }
    }
    bool isAvailable() const override { return available_ == nullptr || *available_; }
    void setOnAvailability(std::function<void(bool)> onAvailability) override {
        if (onAvailability_ != nullptr) {
            *onAvailability_ = std::move(onAvailability);
        }
    }

private:
    bool* stopped_;
    const bool* available_;
    std::function<void(bool)>* onAvailability_;
};

} // namespace orvane::fakes

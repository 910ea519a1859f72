#pragma once

#include "session/SenderSession.h"

namespace orvane::fakes {

// A browse for receivers that finds nothing by itself (the test reports names to the session);
// with stopped, it notes there that the session stopped it.
class FakeBrowse : public session::SenderSession::Browse {
public:
    explicit FakeBrowse(bool* stopped = nullptr)
        : stopped_(stopped) {}
    void stop() override {
        if (stopped_ != nullptr) {
            *stopped_ = true;
        }
    }

private:
    bool* stopped_;
};

} // namespace orvane::fakes

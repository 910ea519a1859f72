#pragma once

#include "platform/Defaults.h"

#include <string>
#include <vector>

namespace orvane::fakes {

// An in-memory user-defaults store for tests. It tells its observers either during each write
// (duringWrite, like a store that notifies synchronously) or only when the test calls
// deliverNotifications (later, like one that posts the notification to the event loop): code
// under test must behave the same in both cases.
class FakeDefaults : public platform::Defaults {
public:
    enum class Notify { duringWrite, later };

    explicit FakeDefaults(Notify notify = Notify::duringWrite)
        : notify_(notify) {}

    std::optional<Value> value(std::string_view key) const override;
    void setValue(std::string_view key, std::optional<Value> value) override;

    // Later mode: one notification per write since the last delivery. Returns how many ran.
    int deliverNotifications();
    int pendingNotifications() const { return pending_; }

    // Stands for a change by another process: sets the value and notifies as a write does.
    void changeExternally(std::string_view key, std::optional<Value> value) {
        setValue(key, std::move(value));
    }
    // Sets a value without telling anybody (the store's state before a test begins).
    void preset(std::string_view key, std::optional<Value> value);

    // Every key written through setValue, in order.
    const std::vector<std::string>& writtenKeys() const { return writtenKeys_; }
    const Values& values() const { return values_; }

private:
    Notify notify_;
    Values values_;
    int pending_ = 0;
    std::vector<std::string> writtenKeys_;
};

} // namespace orvane::fakes

/*
 * Keeps values in memory and notifies observers at each write or, in later mode, when the test
 * asks.
 */
#include "fakes/FakeDefaults.h"

namespace orvane::fakes {

std::optional<platform::Defaults::Value> FakeDefaults::value(std::string_view key) const {
    auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void FakeDefaults::preset(std::string_view key, std::optional<Value> value) {
    if (value) {
        values_.insert_or_assign(std::string(key), std::move(*value));
    } else if (auto found = values_.find(key); found != values_.end()) {
        values_.erase(found);
    }
}

void FakeDefaults::setValue(std::string_view key, std::optional<Value> value) {
    // Stored before anyone is notified, so observers read the new value.
    preset(key, std::move(value));
    writtenKeys_.emplace_back(key);
    if (notify_ == Notify::duringWrite) {
        notifyObservers();
    } else {
        ++pending_;
    }
}

int FakeDefaults::deliverNotifications() {
    int delivered = 0;
    while (pending_ > 0) {
        // Counted down before notifying, so writes made by an observer are delivered in this same
        // call: two writes plus one from an observer return 3.
        --pending_;
        ++delivered;
        notifyObservers();
    }
    return delivered;
}

} // namespace orvane::fakes

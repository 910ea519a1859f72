/*
 * Keeps settings in a map where no value means no key: reading a missing key gives nullopt, and
 * storing nullopt erases it.
 */
#include "platform/MemoryDefaults.h"

namespace orvane::platform {

std::optional<Defaults::Value> MemoryDefaults::value(std::string_view key) const {
    auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void MemoryDefaults::setValue(std::string_view key, std::optional<Value> value) {
    if (value) {
        values_.insert_or_assign(std::string(key), std::move(*value));
    } else if (auto found = values_.find(key); found != values_.end()) {
        values_.erase(found);
    }
    // Runs even when the key to erase was absent.
    notifyObservers();
}

} // namespace orvane::platform

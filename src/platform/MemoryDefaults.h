#pragma once

#include "platform/Defaults.h"

namespace orvane::platform {

// A user-defaults store held in memory only: for tools that read a snapshot of the
// application's store (see DefaultsFile::read) and for code that needs a private store.
// Observers are called synchronously after each write.
class MemoryDefaults : public Defaults {
public:
    MemoryDefaults() = default;
    explicit MemoryDefaults(Values values)
        : values_(std::move(values)) {}

    std::optional<Value> value(std::string_view key) const override;
    void setValue(std::string_view key, std::optional<Value> value) override;

    const Values& values() const { return values_; }

private:
    Values values_;
};

} // namespace orvane::platform

/*
 * Records log lines in memory under one mutex and swaps itself in and out as the process's sink.
 * install() wraps a new sink in a guard, which passes it to Log::setSink, keeps the sink that call
 * returns and puts it back when destroyed. entries() and messages() return copies, so their
 * results outlast later writes and clear().
 */
#include "platform/CapturingLogSink.h"

#include "platform/Log.h"

namespace orvane::platform {

CapturingLogSink::Installation::Installation(std::shared_ptr<CapturingLogSink> sink)
    : sink_(std::move(sink))
    , previous_(Log::setSink(sink_)) {}

CapturingLogSink::Installation::~Installation() {
    // Nested guards must end in reverse order, since each restores the sink it found at its own
    // start.
    Log::setSink(previous_);
}

CapturingLogSink::Installation CapturingLogSink::install() {
    return Installation(std::make_shared<CapturingLogSink>());
}

void CapturingLogSink::write(LogCategory category, LogLevel level, std::string_view message) {
    std::lock_guard lock(mutex_);
    entries_.push_back({category, level, std::string(message)});
}

std::vector<CapturingLogSink::Entry> CapturingLogSink::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> CapturingLogSink::messages(LogCategory category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& entry : entries_) {
        if (entry.category == category) {
            result.push_back(entry.message);
        }
    }
    return result;
}

bool CapturingLogSink::contains(LogCategory category, LogLevel level, std::string_view message) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        // The whole text must match; a part of it is not enough.
        if (entry.category == category && entry.level == level && entry.message == message) {
            return true;
        }
    }
    return false;
}

void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

} // namespace orvane::platform

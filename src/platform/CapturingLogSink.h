#pragma once

#include "platform/LogSink.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::platform {

// Keeps every line in memory, for tests and tools that check what was logged.
// While it is alive (see install) it is the process's sink; the previous one comes back on destruction.
class CapturingLogSink : public LogSink, public std::enable_shared_from_this<CapturingLogSink> {
public:
    struct Entry {
        LogCategory category;
        LogLevel level;
        std::string message;
    };

    // Creates a sink and makes it the current one until the returned guard is destroyed.
    class Installation {
    public:
        explicit Installation(std::shared_ptr<CapturingLogSink> sink);
        ~Installation();
        Installation(const Installation&) = delete;
        Installation& operator=(const Installation&) = delete;
        CapturingLogSink& operator*() const { return *sink_; }
        CapturingLogSink* operator->() const { return sink_.get(); }

    private:
        std::shared_ptr<CapturingLogSink> sink_;
        std::shared_ptr<LogSink> previous_;
    };
    static Installation install();

    void write(LogCategory category, LogLevel level, std::string_view message) override;

    std::vector<Entry> entries() const;
    // Messages of one category (all levels), in order.
    std::vector<std::string> messages(LogCategory category) const;
    bool contains(LogCategory category, LogLevel level, std::string_view message) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace orvane::platform

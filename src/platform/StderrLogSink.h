#pragma once

#include "platform/LogSink.h"

namespace orvane::platform {

// Writes "orvane[category] level: message" lines to stderr. Debug lines only appear
// when ORVANE_LOG_DEBUG is set, as journald would keep them out of sight too.
class StderrLogSink : public LogSink {
public:
    StderrLogSink();
    void write(LogCategory category, LogLevel level, std::string_view message) override;

private:
    bool showDebug_;
};

} // namespace orvane::platform

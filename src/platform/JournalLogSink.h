#pragma once

#include "platform/LogSink.h"

namespace orvane::platform {

// Sends lines to the systemd journal with SYSLOG_IDENTIFIER=orvane and CATEGORY=<category>.
class JournalLogSink : public LogSink {
public:
    // True when the journal's socket exists, so that lines would not be lost.
    static bool available();
    void write(LogCategory category, LogLevel level, std::string_view message) override;
};

} // namespace orvane::platform

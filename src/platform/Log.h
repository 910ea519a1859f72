#pragma once

#include "platform/LogSink.h"

#include <memory>
#include <string_view>

namespace orvane::platform {

// The process-wide log. Lines go to journald (identifier "orvane", field CATEGORY=) when
// its socket exists, otherwise to stderr. Tests install a CapturingLogSink.
class Log {
public:
    static void info(LogCategory category, std::string_view message);
    static void error(LogCategory category, std::string_view message);
    static void debug(LogCategory category, std::string_view message);
    static void write(LogCategory category, LogLevel level, std::string_view message);

    // Replaces the current sink and returns the previous one; null restores the default.
    static std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);
};

} // namespace orvane::platform

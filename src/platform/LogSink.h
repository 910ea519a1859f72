#pragma once

#include <string_view>

namespace orvane::platform {

enum class LogCategory { app, display, capture, transport, render };
enum class LogLevel { info, error, debug };

std::string_view categoryName(LogCategory category);
std::string_view levelName(LogLevel level);

// Where log lines go. The process has one current sink (see Log).
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(LogCategory category, LogLevel level, std::string_view message) = 0;
};

} // namespace orvane::platform

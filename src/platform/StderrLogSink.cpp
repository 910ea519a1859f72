/*
 * Formats each log line and writes it to stderr, escaping the message so that it stays on one
 * line; the debug switch is read once, at construction.
 */
#include "platform/StderrLogSink.h"

#include "platform/PrintableText.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvane::platform {

StderrLogSink::StderrLogSink()
    : showDebug_(std::getenv("ORVANE_LOG_DEBUG") != nullptr) {}

void StderrLogSink::write(LogCategory category, LogLevel level, std::string_view message) {
    if (level == LogLevel::debug && !showDebug_) {
        return;
    }
    std::string line = "orvane[" + std::string(categoryName(category)) + "] " +
                       std::string(levelName(level)) + ": " + PrintableText::of(message) + "\n";
    // One call writes the whole line, newline included.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace orvane::platform

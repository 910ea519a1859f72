/*
 * Routes log lines through one process-wide sink held behind a mutex. The holder picks its default
 * sink, journal or stderr, on first use. A write takes its own shared reference under the lock and
 * calls the sink after releasing it, so a write that overlaps setSink() may still finish on the
 * previous sink.
 */
#include "platform/Log.h"

#include "platform/JournalLogSink.h"
#include "platform/StderrLogSink.h"

#include <mutex>

namespace orvane::platform {

std::string_view categoryName(LogCategory category) {
    switch (category) {
    case LogCategory::app:
        return "app";
    case LogCategory::display:
        return "display";
    case LogCategory::capture:
        return "capture";
    case LogCategory::transport:
        return "transport";
    case LogCategory::render:
        return "render";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "app";
}

std::string_view levelName(LogLevel level) {
    switch (level) {
    case LogLevel::info:
        return "info";
    case LogLevel::error:
        return "error";
    case LogLevel::debug:
        return "debug";
    }
    return "info";
}

namespace {

std::shared_ptr<LogSink> makeDefaultSink() {
    if (JournalLogSink::available()) {
        return std::make_shared<JournalLogSink>();
    }
    return std::make_shared<StderrLogSink>();
}

struct SinkHolder {
    std::mutex mutex;
    std::shared_ptr<LogSink> sink = makeDefaultSink();
};

SinkHolder& holder() {
    // Never destroyed: threads may still log while static destructors run.
    static auto* instance = new SinkHolder;
    return *instance;
}

} // namespace

void Log::info(LogCategory category, std::string_view message) {
    write(category, LogLevel::info, message);
}
void Log::error(LogCategory category, std::string_view message) {
    write(category, LogLevel::error, message);
}
void Log::debug(LogCategory category, std::string_view message) {
    write(category, LogLevel::debug, message);
}

void Log::write(LogCategory category, LogLevel level, std::string_view message) {
    // This reference keeps the sink alive if setSink() replaces it meanwhile, and a slow sink does
    // not hold up other threads at the lock.
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(holder().mutex);
        sink = holder().sink;
    }
    sink->write(category, level, message);
}

std::shared_ptr<LogSink> Log::setSink(std::shared_ptr<LogSink> sink) {
    if (!sink) {
        sink = makeDefaultSink();
    }
    std::lock_guard lock(holder().mutex);
    // After the swap the parameter holds the previous sink, so it passes to the caller instead of
    // being released under the lock.
    std::swap(holder().sink, sink);
    return sink;
}

} // namespace orvane::platform

#include "measurement/StatsRecorder.h"

#include "measurement/StatisticsFolder.h"
#include "platform/Error.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <system_error>

namespace orvane::measurement {

namespace {

// Fixed notation with the given decimals, as "%.Nf" would print in the C locale; to_chars never
// looks at the locale, so a decimal comma cannot creep in.
void appendFixed(std::string& out, double value, int decimals) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec == std::errc()) {
        out.append(buffer, result.ptr);
    } else {
        out += '0'; // a value too long for any reading of these columns
    }
}

void appendInteger(std::string& out, std::int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// ISO 8601 in UTC to the second, with a trailing "Z".
std::string utcTime(StatsRecorder::Clock::time_point time) {
    std::time_t seconds = StatsRecorder::Clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[64];
    auto length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(buffer, length);
}

} // namespace

std::filesystem::path StatsRecorder::folder() {
    return StatisticsFolder::location();
}

std::string StatsRecorder::fileName(Clock::time_point time) {
    return "sender-" + StatisticsFolder::localStamp(Clock::to_time_t(time)) + ".csv";
}

std::unique_ptr<StatsRecorder> StatsRecorder::create() {
    return create(folder(), Clock::now());
}

std::unique_ptr<StatsRecorder> StatsRecorder::create(const std::filesystem::path& into,
                                                     Clock::time_point now) {
    std::error_code error;
    std::filesystem::create_directories(into, error);
    if (error) {
        throw platform::Error(into.string() + ": " + error.message());
    }
    auto url = into / fileName(now);
    // The header as the file's whole contents; whether this works shows in the open below.
    if (std::FILE* fresh = std::fopen(url.c_str(), "wbe")) {
        std::string first = std::string(header) + "\n";
        std::fwrite(first.data(), 1, first.size(), fresh);
        std::fclose(fresh);
    }
    std::FILE* handle = std::fopen(url.c_str(), "abe");
    if (handle == nullptr) {
        throw platform::Error(url.string() + ": " + std::generic_category().message(errno));
    }
    return std::unique_ptr<StatsRecorder>(new StatsRecorder(std::move(url), handle));
}

StatsRecorder::StatsRecorder(std::filesystem::path url, std::FILE* handle)
    : url_(std::move(url))
    , handle_(handle) {}

StatsRecorder::~StatsRecorder() {
    std::fclose(handle_); // a failure to close is of no use to anybody now
}

void StatsRecorder::append(const SenderSnapshot& snapshot) {
    append(snapshot, Clock::now());
}

void StatsRecorder::append(const SenderSnapshot& snapshot, Clock::time_point now) {
    auto line = row(snapshot, now);
    std::fwrite(line.data(), 1, line.size(), handle_);
    std::fflush(handle_); // each row reaches the file at once, for whoever reads it meanwhile
}

std::string StatsRecorder::row(const SenderSnapshot& s, Clock::time_point now) {
    auto perSecond = [&](double count) { return s.interval > 0 ? count / s.interval : 0.0; };
    std::string out = utcTime(now);
    auto fixed = [&](double value, int decimals) {
        out += ',';
        appendFixed(out, value, decimals);
    };
    auto integer = [&](std::int64_t value) {
        out += ',';
        appendInteger(out, value);
    };
    fixed(perSecond(static_cast<double>(s.capturedFrames)), 1);
    fixed(perSecond(static_cast<double>(s.sentFrames)), 1);
    integer(s.supersededFrames);
    integer(s.fullFrames);
    fixed(perSecond(static_cast<double>(s.bytes) * 8) / 1e9, 3);
    fixed(s.sentFrames >= 1 ? static_cast<double>(s.rects) / static_cast<double>(s.sentFrames) : 0.0, 1);
    fixed(s.meanCoverage * 100, 2);
    fixed(s.maxCoverage * 100, 2);
    fixed(s.latencyP50, 2);
    fixed(s.latencyP99, 2);
    fixed(s.latencyMax, 2);
    fixed(s.recentLatency, 2);
    fixed(s.displayDelay, 2);
    fixed(s.displayDelayP99, 2);
    fixed(s.displayPresentedFPS, 1);
    fixed(s.displayDrawsPerSecond, 1);
    fixed(s.displayWait, 2);
    fixed(s.displayUnevenPerSecond, 1);
    fixed(s.displayComparedPerSecond, 1);
    fixed(s.displayPacing, 2);
    // Appended: readers of the earlier columns find them where they were.
    fixed(perSecond(static_cast<double>(s.pictureBytes) * 8) / 1e9, 3);
    fixed(s.bytes > 0 ? static_cast<double>(s.pictureBytes) / static_cast<double>(s.bytes) : 0.0, 2);
    out += '\n';
    return out;
}

} // namespace orvane::measurement

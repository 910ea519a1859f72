/*
 * Checks the path of a log line from the static Log calls to the sink installed at that moment.
 * CapturingLogSink keeps lines in memory and is installed for as long as its handle lives; the
 * tests nest such handles and watch who receives each line. StderrLogSink is tested apart from
 * Log: a helper redirects the process's standard error to a temporary file and compares the text.
 * The sink and the standard error are shared by the whole process, so tests that change them must
 * put them back.
 */
#include "platform/Log.h"

#include "platform/CapturingLogSink.h"
#include "platform/StderrLogSink.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::platform {
namespace {

using Entry = CapturingLogSink::Entry;

// Flattens entries to the form "app/info/started", so that one comparison covers order, category,
// level and text together.
std::vector<std::string> texts(const std::vector<Entry>& entries) {
    std::vector<std::string> result;
    for (const Entry& entry : entries) {
        result.push_back(std::string(categoryName(entry.category)) + "/" +
                         std::string(levelName(entry.level)) + "/" + entry.message);
    }
    return result;
}

// These names are part of the printed lines, as in "orvane[transport] info: listening", so a
// renamed one changes the output.
TEST(LogNames, CategoriesAndLevels) {
    EXPECT_EQ(categoryName(LogCategory::app), "app");
    EXPECT_EQ(categoryName(LogCategory::display), "display");
    EXPECT_EQ(categoryName(LogCategory::capture), "capture");
    EXPECT_EQ(categoryName(LogCategory::transport), "transport");
    EXPECT_EQ(categoryName(LogCategory::render), "render");
    EXPECT_EQ(levelName(LogLevel::info), "info");
    EXPECT_EQ(levelName(LogLevel::error), "error");
    EXPECT_EQ(levelName(LogLevel::debug), "debug");
}

TEST(CapturingLogSink, CapturesEveryLineInOrderWithCategoryAndLevel) {
    auto capture = CapturingLogSink::install();
    Log::info(LogCategory::app, "started");
    Log::error(LogCategory::transport, "poll failed: Bad file descriptor");
    Log::debug(LogCategory::render, "drawable timed out");
    Log::write(LogCategory::display, LogLevel::info, "mode set");
    EXPECT_EQ(
        texts(capture->entries()),
        (std::vector<std::string>{"app/info/started", "transport/error/poll failed: Bad file descriptor",
                                  "render/debug/drawable timed out", "display/info/mode set"}));
    EXPECT_EQ(capture->messages(LogCategory::transport),
              std::vector<std::string>{"poll failed: Bad file descriptor"});
    EXPECT_TRUE(capture->messages(LogCategory::capture).empty());
    EXPECT_TRUE(capture->contains(LogCategory::render, LogLevel::debug, "drawable timed out"));
    EXPECT_FALSE(capture->contains(LogCategory::render, LogLevel::info, "drawable timed out"));
    EXPECT_FALSE(capture->contains(LogCategory::app, LogLevel::debug, "drawable timed out"));
    // contains compares the whole message: "start" is a mere prefix of "started" and does not
    // match.
    EXPECT_FALSE(capture->contains(LogCategory::app, LogLevel::info, "start"));
    // Clearing drops the entries but leaves the sink installed, so the next line is captured as
    // the first.
    capture->clear();
    EXPECT_TRUE(capture->entries().empty());
    Log::info(LogCategory::app, "again");
    EXPECT_EQ(texts(capture->entries()), std::vector<std::string>{"app/info/again"});
}

TEST(CapturingLogSink, NestedInstallationsRestoreTheirPredecessors) {
    auto outer = CapturingLogSink::install();
    Log::info(LogCategory::app, "one");
    {
        // The newest capture takes the lines alone: "two" is not passed on to outer, which
        // receives lines again once this scope ends.
        auto inner = CapturingLogSink::install();
        Log::info(LogCategory::app, "two");
        EXPECT_EQ(inner->messages(LogCategory::app), std::vector<std::string>{"two"});
    }
    Log::info(LogCategory::app, "three");
    EXPECT_EQ(outer->messages(LogCategory::app), (std::vector<std::string>{"one", "three"}));
}

TEST(CapturingLogSink, RemovingItGivesBackTheSinkThatWasThere) {
    auto mine = std::make_shared<CapturingLogSink>();
    // The replaced sink must be kept and set again at the end, or tests run later in the same
    // process would log into this one.
    std::shared_ptr<LogSink> original = Log::setSink(mine);
    {
        auto capture = CapturingLogSink::install();
        Log::info(LogCategory::app, "captured");
    }
    Log::info(LogCategory::app, "after");
    EXPECT_EQ(mine->messages(LogCategory::app), std::vector<std::string>{"after"});
    // Giving back the original; setSink hands over the one it replaces.
    EXPECT_EQ(Log::setSink(original), mine);
}

TEST(CapturingLogSink, TakesLinesFromManyThreads) {
    auto capture = CapturingLogSink::install();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 250; ++i) {
                Log::info(LogCategory::capture, std::to_string(t) + ":" + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<std::string> lines = capture->messages(LogCategory::capture);
    // 4 threads times 250 lines: a line lost or doubled under contention changes the sum.
    EXPECT_EQ(lines.size(), 1000u);
    // Each thread's lines keep their order.
    std::vector<int> next(4, 0);
    for (const std::string& line : lines) {
        // Thread numbers run from 0 to 3, so the first character is the whole number.
        int t = line[0] - '0';
        // next holds the number expected from each thread. Lines of different threads may
        // interleave freely, but a gap or a swap within one thread fails here.
        EXPECT_EQ(line, std::to_string(t) + ":" + std::to_string(next[static_cast<std::size_t>(t)]++));
    }
}

// What a StderrLogSink writes for the given lines, with debug lines shown or not.
std::string stderrOutput(bool showDebug, const std::vector<std::pair<LogLevel, std::string>>& lines) {
    if (showDebug) {
        setenv("ORVANE_LOG_DEBUG", "1", 1);
    } else {
        unsetenv("ORVANE_LOG_DEBUG");
    }
    // The variable is in force only while the sink is constructed, so debug lines can appear later
    // only if the constructor reads the setting and keeps it.
    StderrLogSink sink;
    unsetenv("ORVANE_LOG_DEBUG");
    std::FILE* file = std::tmpfile();
    // Text already buffered must go to the old standard error before the switch. The second flush,
    // before the descriptor is put back, likewise keeps the sink's text from missing the file.
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    dup2(fileno(file), STDERR_FILENO);
    for (const auto& [level, text] : lines) {
        sink.write(LogCategory::transport, level, text);
    }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The redirected descriptor shares its offset with file, and the writes left it at the end, so
    // reading has to start over.
    std::rewind(file);
    std::string output;
    char buffer[256];
    // fread gives 0 at the end of the file, which ends the loop. The last block may be shorter
    // than the buffer, so n bytes are appended and not the whole of it.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) {
        output.append(buffer, n);
    }
    std::fclose(file);
    return output;
}

TEST(StderrLogSink, WritesOneLinePerMessageAndDebugOnlyWhenAsked) {
    std::vector<std::pair<LogLevel, std::string>> lines = {
        {LogLevel::info, "listening"}, {LogLevel::debug, "detail"}, {LogLevel::error, "gone"}};
    EXPECT_EQ(stderrOutput(false, lines),
              "orvane[transport] info: listening\norvane[transport] error: gone\n");
    EXPECT_EQ(stderrOutput(true, lines),
              "orvane[transport] info: listening\norvane[transport] debug: detail\n"
              "orvane[transport] error: gone\n");
    // A name from the network cannot forge a line of its own.
    EXPECT_EQ(
        stderrOutput(false, {{LogLevel::info, "Resolving Desk\norvane[transport] error: forged\x1b[2J"}}),
        "orvane[transport] info: Resolving Desk\\u000aorvane[transport] error: forged\\u001b[2J\n");
}

} // namespace
} // namespace orvane::platform

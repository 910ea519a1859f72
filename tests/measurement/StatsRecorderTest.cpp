/*
 * Checks how sender snapshots become rows of a CSV file. One worked snapshot and its expected row
 * serve as the reference, both for the static row() and for what create() and append() leave on
 * disk. Other tests cover the file's name, its replacement, a folder that cannot be made and the
 * choice of the default folder. Several of them change the environment, time zone or locale, which
 * the whole process shares, so the order of setting, using and restoring matters.
 */
#include "measurement/StatsRecorder.h"

#include "fakes/TestFiles.h"
#include "platform/Error.h"

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sstream>
#include <sys/wait.h>

namespace orvane::measurement {
namespace {

using namespace std::chrono_literals;
using Clock = StatsRecorder::Clock;

// 2025-03-14 07:26:53 UTC.
const Clock::time_point sampleTime = Clock::from_time_t(1741937213);

std::filesystem::path freshFolder() {
    return fakes::freshFolder("orvane-stats");
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    // Cuts the line before its newline so that the last field stays clean. The header has no
    // newline; find then returns npos and substr keeps the whole text.
    std::stringstream in(line.substr(0, line.find('\n')));
    std::string field;
    while (std::getline(in, field, ',')) {
        out.push_back(field);
    }
    return out;
}

// The worked example: one second, 118 captured and 117 sent frames, 9 550 000 bytes, 351 rects.
SenderSnapshot workedSnapshot() {
    SenderSnapshot s;
    s.interval = 1.0;
    s.capturedFrames = 118;
    s.sentFrames = 117;
    s.supersededFrames = 1;
    s.fullFrames = 2;
    // 9'550'000 bytes in one second are 76.4 million bits, written as 0.076 in units of 10^9 bits
    // per second. The picture's 49'660'000 bytes give 0.397 in the same way, and the quotient of
    // the two is 5.20.
    s.bytes = 9'550'000;
    s.pictureBytes = 49'660'000; // 5.2 times the wire's bytes
    // 351 rectangles over 117 sent frames give the 3.0 per frame in the row.
    s.rects = 351;
    // Coverage is recorded as a fraction and written as a percentage, so this becomes 1.23 and the
    // maximum of 0.5 becomes 50.00.
    s.meanCoverage = 0.01234;
    s.maxCoverage = 0.5;
    // Lies exactly halfway between two decimals and is expected as 4.12, the even neighbour.
    s.latencyP50 = 4.125;
    s.latencyP99 = 9.876;
    s.latencyMax = 12.0;
    s.recentLatency = 4.5;
    // Far from the other values, so it would stand out if it reached the row.
    s.recentLatencyP99 = 77.0; // not recorded
    s.displayDelay = 1.25;
    s.displayDelayP99 = 2.5;
    s.displayPresentedFPS = 119.6;
    s.displayDrawsPerSecond = 120.04;
    s.displayWait = 3.333;
    s.displayUnevenPerSecond = 0.5;
    s.displayComparedPerSecond = 118.0;
    s.displayPacing = 8.0;
    return s;
}

const char* const workedRow =
    "2025-03-14T07:26:53Z,118.0,117.0,1,2,0.076,3.0,1.23,50.00,4.12,9.88,12.00,4.50,"
    "1.25,2.50,119.6,120.0,3.33,0.5,118.0,8.00,0.397,5.20\n";

TEST(StatsRecorderTest, HeaderHasTheTwentyOneColumnsAndThePictureOnesAfterThem) {
    auto columns = fields(StatsRecorder::header);
    // Indexes 0 to 20 are the first 21 columns, and the two picture columns follow at 21 and 22.
    ASSERT_EQ(columns.size(), 23U);
    EXPECT_EQ(columns.front(), "time");
    // The original columns stay where readers of older files find them.
    EXPECT_EQ(columns[20], "display_pacing_ms");
    EXPECT_EQ(columns[21], "picture_gbps");
    EXPECT_EQ(columns[22], "compression_ratio");
}

TEST(StatsRecorderTest, TheWorkedSnapshotGivesItsRow) {
    EXPECT_EQ(StatsRecorder::row(workedSnapshot(), sampleTime), workedRow);
}

TEST(StatsRecorderTest, AnEmptySnapshotGivesZerosWithoutDividingByZero) {
    EXPECT_EQ(
        StatsRecorder::row(SenderSnapshot{}, sampleTime),
        "2025-03-14T07:26:53Z,0.0,0.0,0,0,0.000,0.0,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.0,0.0,0.00,0.0,"
        "0.0,0.00,0.000,0.00\n");
    // Here the interval is valid but no frame was sent: 10 captures in 0.5 s still give 20.0 per
    // second, while 40 rectangles over zero frames must give 0.0.
    SenderSnapshot noneSent;
    noneSent.interval = 0.5;
    noneSent.capturedFrames = 10;
    noneSent.rects = 40;
    auto columns = fields(StatsRecorder::row(noneSent, sampleTime));
    EXPECT_EQ(columns[1], "20.0");
    EXPECT_EQ(columns[6], "0.0") << "rects_per_frame with no frame sent";
    EXPECT_EQ(columns[7], "0.00");
}

TEST(StatsRecorderTest, FileIsNamedAfterTheLocalTimeAndHoldsTheHeaderThenTheRows) {
    // In a POSIX TZ string the sign counts westwards, so -2 lies east of UTC. The file name
    // therefore says 09-26-53 while the row keeps 07:26:53 in UTC.
    setenv("TZ", "XYZ-2", 1); // two hours east of UTC, no time-zone data needed
    tzset();
    // Neither of the two inner folders exists yet, so create() has to make the whole path.
    auto folder = freshFolder() / "made" / "here";
    {
        auto recorder = StatsRecorder::create(folder, sampleTime);
        EXPECT_EQ(recorder->url(), folder / "sender-2025-03-14T09-26-53.csv");
        EXPECT_EQ(fakes::contentsOf(recorder->url()), std::string(StatsRecorder::header) + "\n");
        recorder->append(workedSnapshot(), sampleTime);
        // Without a time argument the row carries the current time, so only its shape can be
        // checked below.
        recorder->append(SenderSnapshot{});
        // Read while the recorder is still open, so each appended row must already have reached
        // the file.
        auto text = fakes::contentsOf(recorder->url());
        EXPECT_THAT(text, ::testing::StartsWith(std::string(StatsRecorder::header) + "\n" + workedRow));
        // The text ends with a newline. Searching back from the character before it finds the end
        // of the previous line, and the last line starts one further on.
        auto lastLine = text.substr(text.rfind('\n', text.size() - 2) + 1);
        EXPECT_THAT(lastLine, ::testing::MatchesRegex(
                                  "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z,0\\.0,.*\n"));
    }
    unsetenv("TZ");
    tzset();
    // Two levels up from made/here is the fresh folder itself.
    std::filesystem::remove_all(folder.parent_path().parent_path());
}

TEST(StatsRecorderTest, ASecondRecorderInTheSameSecondReplacesTheFile) {
    auto folder = freshFolder();
    auto first = StatsRecorder::create(folder, sampleTime);
    first->append(workedSnapshot(), sampleTime);
    // File names are only precise to the second, so the same time gives the same path. The new
    // recorder starts with the header alone, and the first one's row is gone.
    auto second = StatsRecorder::create(folder, sampleTime);
    EXPECT_EQ(second->url(), first->url());
    EXPECT_EQ(fakes::contentsOf(second->url()), std::string(StatsRecorder::header) + "\n");
    std::filesystem::remove_all(folder);
}

TEST(StatsRecorderTest, AFolderThatCannotBeMadeIsAnError) {
    auto folder = freshFolder();
    // The temporary stream closes at the end of this statement, leaving a regular file where a
    // folder would be needed.
    std::ofstream(folder / "plain-file") << "x";
    try {
        StatsRecorder::create(folder / "plain-file" / "orvane", sampleTime);
        FAIL() << "expected an error";
    } catch (const platform::Error& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("plain-file"));
    }
    std::filesystem::remove_all(folder);
}

TEST(StatsRecorderTest, FolderFollowsXdgStateHome) {
    setenv("XDG_STATE_HOME", "/tmp/state-here", 1);
    EXPECT_EQ(StatsRecorder::folder(), std::filesystem::path("/tmp/state-here/orvane"));
    // A relative value is treated as if the variable were unset, so the path falls back to the one
    // under HOME.
    setenv("XDG_STATE_HOME", "relative", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(StatsRecorder::folder(), std::filesystem::path("/home/someone/.local/state/orvane"));
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(StatsRecorder::folder(), std::filesystem::path("/home/someone/.local/state/orvane"));
}

// Builds a German locale (decimal comma) in a folder of the test's own, so that no system
// locale has to be installed; needs localedef and the locale sources of the "locales" package.
std::optional<std::filesystem::path> commaLocale(const std::filesystem::path& into) {
    auto command = "localedef -i de_DE -f UTF-8 '" + (into / "de_DE.UTF-8").string() + "' 2>/dev/null";
    // The result is a wait status, so the exit code may only be read once WIFEXITED has confirmed
    // a normal exit. Since an exit code of 1 is accepted, the output is also looked for on disk.
    int status = std::system(command.c_str());
    // localedef exits 1 for warnings while still writing the locale.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1 ||
        !std::filesystem::exists(into / "de_DE.UTF-8")) {
        return std::nullopt;
    }
    // Returns the folder that contains the locale, because that is what LOCPATH expects.
    return into;
}

TEST(StatsRecorderTest, ADecimalCommaLocaleStillGivesFullStops) {
    auto folder = freshFolder();
    auto localeFolder = commaLocale(folder);
    if (!localeFolder) {
        GTEST_SKIP()
            << "localedef or the de_DE locale sources are missing (scripts/install-deps installs them)";
    }
    // Must be set before setlocale, which looks for the locale there.
    setenv("LOCPATH", localeFolder->c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale must really use a decimal comma for this test to mean anything";
    std::locale::global(std::locale(""));

    auto row = StatsRecorder::row(workedSnapshot(), sampleTime);
    auto recorder = StatsRecorder::create(folder / "out", sampleTime);
    recorder->append(workedSnapshot(), sampleTime);
    auto text = fakes::contentsOf(recorder->url());

    // The locale is put back before the comparisons, so a mismatch cannot leave later tests
    // running with the changed one.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    EXPECT_EQ(row, workedRow);
    EXPECT_EQ(text, std::string(StatsRecorder::header) + "\n" + workedRow);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace orvane::measurement

/*
 * Drives a frame timing recorder with hand-picked times and compares its CSV text with worked
 * figures. Captures, sends and displays arrive as separate records, and the text has one row per
 * capture: the send is found by its capture time, the display by that send's frame id. Capture
 * times count from the first capture, receiver times from the earliest receipt, so the two clocks
 * are never subtracted from each other. A recording has to be started before records are kept.
 * Further tests cover the deadline, the output file and its folder, and the buffer shared between
 * a writing and a reading thread.
 */
#include "measurement/FrameTimingRecorder.h"

#include "fakes/TestFiles.h"
#include "platform/Error.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::measurement {
namespace {

using Send = FrameTimingRecorder::Send;
using link::FrameTimingMessage;

constexpr std::uint64_t ms = 1'000'000; // nanoseconds

// std::getline drops the newline and yields nothing after a final one, so a text of a header and
// two rows gives exactly three entries and the size can be compared with the row count.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// Keeps empty fields, including one after a trailing comma, so an index always names the same
// column: "a,,b," gives four entries, the second and fourth empty. An empty line gives one empty
// field.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> result;
    std::string::size_type start = 0;
    while (true) {
        const auto comma = line.find(',', start);
        // Without a further comma the count is npos minus start, which is still past the end of
        // the line; substr cuts it there and returns the rest.
        result.push_back(line.substr(start, comma - start));
        if (comma == std::string::npos) {
            return result;
        }
        start = comma + 1;
    }
}

// A recorder on a clock the test moves by hand.
struct Recording {
    // The recorder's clock reads this member through the captured this pointer, so a Recording
    // must stay where it was built: a copy's recorder would still follow the original's time. Only
    // the deadline tests need to move it, because record times are passed in as arguments.
    std::uint64_t time = 1000 * ms;
    FrameTimingRecorder recorder{[this] { return time; }};
};

std::filesystem::path temporaryFolder() {
    return fakes::freshFolder("orvane-timing");
}

TEST(FrameTimingRecorderTest, HeaderOnlyWithoutCaptures) {
    Recording r;
    r.recorder.start(2.0);
    const std::string text = r.recorder.csv();
    EXPECT_EQ(text, "capture_ms,capture_gap_ms,submit_lag_ms,dirty_rects,frame_id,send_start_lag_ms,send_ms,"
                    "bytes,rects,coverage,received_ms,drawn_ms,glass_ms,glass_gap_ms,drawn_together,paced,"
                    "target_ms\n");
    // Ties the header to the number 17 and to the indexes 0 to 16 that the tests below use for
    // single columns.
    EXPECT_EQ(fields(lines(text)[0]).size(), 17u);
}

TEST(FrameTimingRecorderTest, EveryColumnFromItsRecords) {
    Recording r;
    r.recorder.start();
    // Frame captured at 100 ms, handed over 0.5 ms later, sent from 101.25 ms for 2.125 ms.
    r.recorder.recordCapture(100 * ms, 100 * ms + 500'000, 3);
    // The order is frame id, capture time, send start, send end, bytes, rects, coverage. The start
    // lag counts from the capture, not from the hand-over: 101.25 - 100 = 1.25 ms, and the send
    // lasts 103.375 - 101.25 = 2.125 ms.
    r.recorder.recordSend({7, 100 * ms, 101 * ms + 250'000, 103 * ms + 375'000, 4096, 3, 0.25f});
    // Receiver clock: received 2 ms before the draw at 5000 ms, glass 8.5 ms after the draw,
    // target 1.5 ms after the draw, two frames drawn together, paced.
    r.recorder.recordDisplay({7, 5000 * ms, 2000, 8500, 2, true, 15});
    // The display record mixes units: 2000 and 8500 are microseconds, while the target of 15 is in
    // tenths of a millisecond. Both gap columns stay empty because a first row has no predecessor.
    const auto out = lines(r.recorder.csv());
    ASSERT_EQ(out.size(), 2u);
    // displayBase = 4998 ms (the earliest receipt): received 0, drawn 2, glass 10.5, target 3.5.
    EXPECT_EQ(out[1], "0.000,,0.500,3,7,1.250,2.125,4096,3,0.2500,0.000,2.000,10.500,,2,1,3.500");
}

TEST(FrameTimingRecorderTest, GapsAndBasesAcrossLines) {
    Recording r;
    r.recorder.start();
    r.recorder.recordCapture(10 * ms, 10 * ms, 1);
    r.recorder.recordCapture(18 * ms + 333'333, 19 * ms, 1);
    r.recorder.recordCapture(26 * ms, 26 * ms, 0);
    r.recorder.recordSend({1, 10 * ms, 11 * ms, 12 * ms, 100, 1, 0.5f});
    r.recorder.recordSend({2, 18 * ms + 333'333, 19 * ms, 20 * ms, 100, 1, 0.5f});
    r.recorder.recordSend({3, 26 * ms, 27 * ms, 28 * ms, 100, 1, 1.0f});
    // Frame 2 arrived earliest (7 ms before its draw at 20 ms): displayBase = 13 ms.
    r.recorder.recordDisplay({1, 30 * ms, 1000, 1000, 1, false, 0});
    r.recorder.recordDisplay({2, 20 * ms, 7000, 4000, 1, false, 0});
    r.recorder.recordDisplay({3, 40 * ms, 1000, 2000, 1, false, 0});
    const auto out = lines(r.recorder.csv());
    ASSERT_EQ(out.size(), 4u);
    // Frame 1 was received at 30 - 1 = 29 ms, which is 16 after the base of 13; its draw at 30
    // gives 17 and its glass at 31 gives 18.
    EXPECT_EQ(out[1], "0.000,,0.000,1,1,1.000,1.000,100,1,0.5000,16.000,17.000,18.000,,1,0,");
    // Glass is at 20 + 4 = 24 ms, or 11 after the base. The gap follows the row order and not the
    // order of arrival, so it may be negative: 11 - 18 = -7.
    EXPECT_EQ(out[2], "8.333,8.333,0.667,1,2,0.667,1.000,100,1,0.5000,0.000,7.000,11.000,-7.000,1,0,");
    EXPECT_EQ(out[3], "16.000,7.667,0.000,0,3,1.000,1.000,100,1,1.0000,26.000,27.000,29.000,18.000,1,0,");
}

TEST(FrameTimingRecorderTest, MissingRecordsLeaveTheirFieldsEmpty) {
    Recording r;
    r.recorder.start();
    r.recorder.recordCapture(1 * ms, 1 * ms, 2); // superseded: never sent
    r.recorder.recordCapture(2 * ms, 2 * ms, 1); // sent, but no display record came back
    r.recorder.recordSend({1, 2 * ms, 3 * ms, 4 * ms, 64, 1, 0.1f});
    const auto out = lines(r.recorder.csv());
    // An assertion that ends the test, since the rows are indexed next and a missing one would be
    // read out of range.
    ASSERT_EQ(out.size(), 3u);

    const auto superseded = fields(out[1]);
    ASSERT_EQ(superseded.size(), 17u);
    EXPECT_EQ(superseded[3], "2");
    // From frame_id on, every column comes from the send or the display. Without a send there is
    // no frame id, so no display can be looked up either.
    for (std::size_t i = 4; i < 17; ++i) {
        EXPECT_EQ(superseded[i], "") << "field " << i;
    }
    EXPECT_EQ(out[1], "0.000,,0.000,2,,,,,,,,,,,,,");

    const auto undisplayed = fields(out[2]);
    ASSERT_EQ(undisplayed.size(), 17u);
    EXPECT_EQ(undisplayed[4], "1");
    EXPECT_EQ(undisplayed[9], "0.1000");
    // The send fills columns 4 to 9; columns 10 to 16 need the display record and stay empty
    // rather than showing zero.
    for (std::size_t i = 10; i < 17; ++i) {
        EXPECT_EQ(undisplayed[i], "") << "field " << i;
    }
}

TEST(FrameTimingRecorderTest, NeverShownFrameKeepsTheGlassGapBaseline) {
    Recording r;
    r.recorder.start();
    for (std::uint64_t id = 1; id <= 3; ++id) {
        r.recorder.recordCapture(id * 10 * ms, id * 10 * ms, 1);
        r.recorder.recordSend({id, id * 10 * ms, id * 10 * ms, id * 10 * ms, 4, 1, 0.f});
    }
    r.recorder.recordDisplay({1, 100 * ms, 0, 1000, 1, true, 0});
    // A glass offset of -1 marks a frame that was drawn but never shown. Its draw time and paced
    // flag are still reported, while the glass time and gap stay empty.
    r.recorder.recordDisplay({2, 110 * ms, 0, -1, 1, true, 0});
    r.recorder.recordDisplay({3, 120 * ms, 0, 1000, 1, true, 0});
    const auto out = lines(r.recorder.csv());
    ASSERT_EQ(out.size(), 4u);
    const auto first = fields(out[1]);
    const auto never = fields(out[2]);
    const auto third = fields(out[3]);
    EXPECT_EQ(first[12], "1.000");
    EXPECT_EQ(first[13], "");
    EXPECT_EQ(never[11], "10.000"); // drawn
    EXPECT_EQ(never[12], "");       // glass
    EXPECT_EQ(never[13], "");       // glass gap
    EXPECT_EQ(never[15], "1");
    // Base is the receipt of frame 1 at 100 ms, so glass is 120 + 1 - 100 = 21, and the gap to
    // frame 1's glass at 1 is 20.
    EXPECT_EQ(third[12], "21.000");
    EXPECT_EQ(third[13], "20.000"); // measured from frame 1, not from the frame never shown
}

// The receiver's records come from the peer: the extremes of every field give figures stuck at
// the end of the range, never wrapped ones (frame 2's times are past every sum).
TEST(FrameTimingRecorderTest, ExtremeTimesFromTheReceiverAreClampedNotWrapped) {
    Recording r;
    r.recorder.start();
    for (std::uint64_t id = 1; id <= 2; ++id) {
        r.recorder.recordCapture(id * ms, id * ms, 1);
        r.recorder.recordSend({id, id * ms, id * ms, id * ms, 4, 1, 0.f});
    }
    constexpr std::int32_t longestGlass = std::numeric_limits<std::int32_t>::max();
    r.recorder.recordDisplay({1, 0, std::numeric_limits<std::uint32_t>::max(), longestGlass, 1, true, 0});
    // The draw time is about twice the largest signed nanosecond count, so receipt, draw, glass
    // and target each end at that limit whatever offset is added.
    r.recorder.recordDisplay({2, std::numeric_limits<std::uint64_t>::max(), 0, longestGlass, 1, true, 65535});
    const auto out = lines(r.recorder.csv());
    ASSERT_EQ(out.size(), 3u);
    const auto first = fields(out[1]);
    const auto second = fields(out[2]);
    // Frame 1 was received 4294967.295 ms before its draw at 0, which is the base.
    EXPECT_EQ(first[10], "0.000");
    EXPECT_EQ(first[11], "4294967.295");
    // The draw at 4294967.295 plus the longest glass offset, 2147483.647 ms, both counted from the
    // base.
    EXPECT_EQ(first[12], "6442450.942");
    const std::string end = "9223372036854.775"; // the largest signed count of nanoseconds
    EXPECT_EQ(second[10], end);
    EXPECT_EQ(second[11], end);
    EXPECT_EQ(second[12], end);
    // The limit less frame 1's glass time: 9223372036854.775807 - 6442450.942 =
    // 9223365594403.833807. The expected last digits are those of doubles, which lie 1/512 ms
    // apart at this size; that is also why the limit itself ends in .775 and not .776.
    EXPECT_EQ(second[13], "9223365594403.834");
    EXPECT_EQ(second[16], end);
}

TEST(FrameTimingRecorderTest, LaterRecordWithTheSameKeyReplacesTheEarlier) {
    Recording r;
    r.recorder.start();
    r.recorder.recordCapture(5 * ms, 5 * ms, 1);
    r.recorder.recordSend({1, 5 * ms, 6 * ms, 7 * ms, 10, 1, 0.f});
    // Has the same capture time as the send before it but another frame id. The capture time is
    // the key, so the row takes id 9, 20 bytes and a send time of 8 - 6 = 2 ms from this record.
    r.recorder.recordSend({9, 5 * ms, 6 * ms, 8 * ms, 20, 2, 0.f});
    r.recorder.recordDisplay({9, 50 * ms, 0, 0, 1, false, 0});
    // Displays are keyed by frame id, so this one supplies the row's values, yet the replaced
    // record still counts towards the base.
    r.recorder.recordDisplay({9, 60 * ms, 0, 0, 3, false, 0});
    const auto row = fields(lines(r.recorder.csv())[1]);
    EXPECT_EQ(row[4], "9");
    EXPECT_EQ(row[6], "2.000");
    EXPECT_EQ(row[7], "20");
    EXPECT_EQ(row[14], "3");
    EXPECT_EQ(row[11], "10.000"); // base is the earliest receipt (50 ms), the later record drew at 60
}

TEST(FrameTimingRecorderTest, EachBufferHoldsAtMost4096Records) {
    Recording r;
    r.recorder.start();
    // One round more than a buffer holds. The 4097th record is dropped and the oldest are kept, so
    // the last capture is the one at 4096 ms, 4095 after the first.
    for (std::uint64_t i = 1; i <= 4097; ++i) {
        r.recorder.recordCapture(i * ms, i * ms, 1);
        r.recorder.recordSend({i, i * ms, i * ms, i * ms, 1, 1, 0.f});
        r.recorder.recordDisplay({i, i * ms, 0, 0, 1, false, 0});
    }
    ASSERT_EQ(r.recorder.captures().size(), 4096u);
    EXPECT_EQ(r.recorder.captures().back().captureTime, 4096 * ms);
    EXPECT_EQ(r.recorder.sends().size(), 4096u);
    EXPECT_EQ(r.recorder.displays().size(), 4096u);
    const auto out = lines(r.recorder.csv());
    ASSERT_EQ(out.size(), 4097u); // header and 4096 captures
    EXPECT_EQ(fields(out.back())[0], "4095.000");
}

TEST(FrameTimingRecorderTest, DeadlineStopsCapturesAndSendsButNotDisplays) {
    Recording r;
    r.recorder.start(0.5);
    // The argument of start is in seconds, and the deadline is an absolute time on the recorder's
    // clock.
    EXPECT_EQ(r.recorder.capturesUntil(), r.time + 500 * ms);
    r.recorder.recordCapture(1 * ms, 1 * ms, 1);
    r.recorder.recordSend({1, 1 * ms, 2 * ms, 3 * ms, 4, 1, 0.f});
    r.time += 500 * ms; // the deadline itself is no longer before it
    // Refused because the recorder's clock has reached the deadline; the capture's own time of 2
    // ms plays no part.
    r.recorder.recordCapture(2 * ms, 2 * ms, 1);
    r.recorder.recordSend({2, 2 * ms, 2 * ms, 3 * ms, 4, 1, 0.f});
    r.recorder.recordDisplay({1, 9 * ms, 0, 0, 1, false, 0});
    r.time += 10'000 * ms;
    // Displays are still taken long after the deadline, so reports on frames sent before it are
    // not lost. This one has no matching send and therefore appears in no row.
    r.recorder.recordDisplay({2, 10 * ms, 0, 0, 1, false, 0});
    EXPECT_EQ(r.recorder.captures().size(), 1u);
    EXPECT_EQ(r.recorder.sends().size(), 1u);
    EXPECT_EQ(r.recorder.displays().size(), 2u);
    const auto out = lines(r.recorder.csv());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(fields(out[1])[11], "0.000");
}

TEST(FrameTimingRecorderTest, RecordsOnlyWhileActiveAndStartClears) {
    Recording r;
    // Nothing has been started yet, so all three calls must leave their buffers empty.
    r.recorder.recordCapture(1 * ms, 1 * ms, 1);
    r.recorder.recordSend({1, 1 * ms, 1 * ms, 1 * ms, 1, 1, 0.f});
    r.recorder.recordDisplay({1, 1 * ms, 0, 0, 1, false, 0});
    EXPECT_FALSE(r.recorder.active());
    EXPECT_TRUE(r.recorder.captures().empty());
    EXPECT_TRUE(r.recorder.sends().empty());
    EXPECT_TRUE(r.recorder.displays().empty());

    r.recorder.start();
    EXPECT_TRUE(r.recorder.active());
    EXPECT_EQ(r.recorder.capturesUntil(), FrameTimingRecorder::noDeadline);
    r.recorder.recordCapture(1 * ms, 1 * ms, 1);
    r.recorder.recordDisplay({1, 1 * ms, 0, 0, 1, false, 0});
    EXPECT_EQ(r.recorder.captures().size(), 1u);

    // Starting again while a recording is active discards what it held and sets the new deadline.
    r.recorder.start(1.0);
    EXPECT_TRUE(r.recorder.captures().empty());
    EXPECT_TRUE(r.recorder.displays().empty());
    r.recorder.recordCapture(2 * ms, 2 * ms, 4);
    ASSERT_EQ(r.recorder.captures().size(), 1u);
    EXPECT_EQ(r.recorder.captures()[0], (FrameTimingRecorder::Capture{2 * ms, 2 * ms, 4}));
}

TEST(FrameTimingRecorderTest, WriteEndsTheRecordingAndWritesTheText) {
    // Nothing here creates these two levels, so write has to make the missing folders itself.
    const auto folder = temporaryFolder() / "nested" / "orvane";
    Recording r;
    r.recorder.start();
    r.recorder.recordCapture(1 * ms, 2 * ms, 1);
    // The file name holds the time to the second. Taking the time on both sides of the call allows
    // for the second changing during it: the name must match one of the two.
    const std::time_t before = std::time(nullptr);
    const auto path = r.recorder.write(folder);
    const std::time_t after = std::time(nullptr);
    EXPECT_FALSE(r.recorder.active());
    r.recorder.recordCapture(3 * ms, 3 * ms, 1);
    EXPECT_EQ(r.recorder.captures().size(), 1u); // kept until the next start, nothing added
    EXPECT_EQ(path.parent_path(), folder);
    const std::string name = path.filename().string();
    EXPECT_TRUE(name == FrameTimingRecorder::fileName(before) || name == FrameTimingRecorder::fileName(after))
        << name;
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as the declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, r.recorder.csv());
    EXPECT_EQ(lines(text).size(), 2u);

    // A second write in the same second replaces the file.
    r.recorder.start();
    const auto again = r.recorder.write(folder);
    // The paths differ if the second has changed since the first write, and then there is nothing
    // to compare. If they match, the restarted recording is empty, so only the header may remain
    // of the earlier two lines.
    if (again == path) {
        std::ifstream reread(again, std::ios::binary);
        const std::string replaced((std::istreambuf_iterator<char>(reread)),
                                   std::istreambuf_iterator<char>());
        EXPECT_EQ(lines(replaced).size(), 1u);
    }
    // Goes up from nested/orvane to the temporary folder, so that the whole tree is removed.
    std::filesystem::remove_all(folder.parent_path().parent_path());
}

TEST(FrameTimingRecorderTest, WriteFailuresAreReported) {
    const auto base = temporaryFolder();
    const auto blocker = base / "file";
    // A regular file in the middle of the path makes creating a folder below it fail. The
    // temporary stream closes at the end of the statement, so the file exists before write is
    // called.
    std::ofstream(blocker) << "not a folder";
    FrameTimingRecorder recorder;
    recorder.start();
    EXPECT_THROW(recorder.write(blocker / "orvane"), platform::Error);
    // The check above covers only the type of the exception; this second call looks for the
    // folder's path in its message.
    try {
        recorder.write(blocker / "orvane");
    } catch (const platform::Error& error) {
        EXPECT_NE(std::string(error.what()).find((blocker / "orvane").string()), std::string::npos)
            << error.what();
    }
    std::filesystem::remove_all(base);
}

TEST(FrameTimingRecorderTest, FileNameIsLocalTimeWithHyphens) {
    fakes::ScopedEnv tz("TZ", "UTC");
    // Makes the C library read the changed TZ before local times are formatted.
    tzset();
    EXPECT_EQ(FrameTimingRecorder::fileName(0), "frame-timing-1970-01-01T00-00-00.csv");
    EXPECT_EQ(FrameTimingRecorder::fileName(1700000000), "frame-timing-2023-11-14T22-13-20.csv");
    {
        // POSIX offsets count westwards, so CET-1 is one hour ahead of UTC and 22:13:20 becomes
        // 23:13:20.
        fakes::ScopedEnv berlin("TZ", "CET-1");
        tzset();
        EXPECT_EQ(FrameTimingRecorder::fileName(1700000000), "frame-timing-2023-11-14T23-13-20.csv");
    }
    tzset();
}

TEST(FrameTimingRecorderTest, FolderFollowsXdgStateHome) {
    {
        fakes::ScopedEnv state("XDG_STATE_HOME", "/var/tmp/state");
        EXPECT_EQ(FrameTimingRecorder::folder(), std::filesystem::path("/var/tmp/state/orvane"));
    }
    fakes::ScopedEnv home("HOME", "/home/someone");
    // None of these values is an absolute path, so each falls back to .local/state under HOME. The
    // cast gives all list elements the one type that the loop needs to deduce.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/state"}) {
        fakes::ScopedEnv state("XDG_STATE_HOME", ignored);
        EXPECT_EQ(FrameTimingRecorder::folder(), std::filesystem::path("/home/someone/.local/state/orvane"));
    }
}

TEST(FrameTimingRecorderTest, ReadersSeeOnlyCompleteRecordsWhileTheWriterAppends) {
    // Each record carries its index three times; a reader that saw a half-written slot would
    // find them different. ThreadSanitizer checks the ordering of the count.
    struct Triple {
        std::uint64_t a = 0, b = 0, c = 0;
    };
    RecordBuffer<Triple> buffer(4096);
    std::thread writer([&] {
        // Runs past the capacity on purpose: the last 904 appends meet a full buffer and must
        // change nothing.
        for (std::uint64_t i = 0; i < 5000; ++i) {
            buffer.append({i, i, i});
        }
    });
    std::size_t seen = 0;
    // Ends once a snapshot holds all 4096 records. Values are appended in order from 0, so slot i
    // must hold i in all three members.
    while (seen < buffer.capacity()) {
        const auto records = buffer.records();
        for (std::size_t i = 0; i < records.size(); ++i) {
            ASSERT_EQ(records[i].a, i);
            ASSERT_EQ(records[i].b, i);
            ASSERT_EQ(records[i].c, i);
        }
        seen = records.size();
    }
    writer.join();
    EXPECT_EQ(buffer.count(), 4096u);
    EXPECT_TRUE(buffer.full());
    EXPECT_FALSE(buffer.append({1, 1, 1}));
    // Comes after the join, so the buffer is not emptied while the writer may still append.
    // Afterwards the next record goes into slot 0 again.
    buffer.reset();
    EXPECT_EQ(buffer.count(), 0u);
    EXPECT_TRUE(buffer.append({7, 7, 7}));
    EXPECT_EQ(buffer.records()[0].a, 7u);
}

} // namespace
} // namespace orvane::measurement

// orvane-link receiver-session started over hostile settings files: each start is quick, stays
// small, ends on SIGTERM, and sets the bad file aside once; the tool and the application share
// the store that reads it.

#include "fakes/TestFiles.h"
#include "platform/ProcessFigures.h"
#include "tools/ToolProcess.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <sys/stat.h>

namespace orvane::reliability {
namespace {

using namespace std::chrono_literals;

int setAside(const std::filesystem::path& folder) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Searching backwards from position 0 can match only at the start of the name, so this is
        // a prefix test.
        n += entry.path().filename().string().rfind("defaults.json.corrupt-", 0) == 0 ? 1 : 0;
    }
    return n;
}

// A depth of 2 gives "deep": [[]]. The brackets balance, so the text is well-formed JSON and only
// its depth is hostile.
std::string nested(int depth) {
    return "{\"role\": \"receiver\", \"deep\": " + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}";
}

TEST(HostileSettings, EveryStartIsQuickSmallAndEndsOnRequest) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& folder)> make;
        bool setsAside;
    };
    // The first start, over a good file, gives the peak every other start is held to (a
    // sanitizer's own memory moves it; a parse of a hostile file would add hundreds of MiB).
    const Case cases[] = {
        {"a good file", [](auto& f) { std::ofstream(f / "defaults.json") << R"({"role": "receiver"})"; },
         false},
        {"nested 60000 levels", [](auto& f) { std::ofstream(f / "defaults.json") << nested(60000); }, true},
        {"nested 20000 levels", [](auto& f) { std::ofstream(f / "defaults.json") << nested(20000); }, true},
        {"1 GiB sparse",
         [](auto& f) {
             // The comma expression first creates the empty file through a temporary stream, then
             // yields its path to resize_file. Growing it this way writes no data, so 1 GiB takes
             // almost no disk space.
             std::filesystem::resize_file((std::ofstream(f / "defaults.json"), f / "defaults.json"),
                                          1ULL << 30);
         },
         true},
        {"link to /dev/zero",
         [](auto& f) { std::filesystem::create_symlink("/dev/zero", f / "defaults.json"); }, true},
        {"a FIFO", [](auto& f) { ASSERT_EQ(::mkfifo((f / "defaults.json").c_str(), 0600), 0); }, true},
        {"a 4 MiB temporary of a killed writer",
         [](auto& f) {
             std::ofstream(f / "defaults.json") << R"({"role": "receiver"})";
             std::ofstream(f / ".defaults.json.tmp-999999999-0") << std::string(4 << 20, 'x');
         },
         false},
    };
    // 0 means not measured yet. The first start of the first case fills it in, so the good file
    // must stay first in the table.
    std::uint64_t baseline = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = fakes::freshFolder("orvane-hostile-settings");
        ::setenv("ORVANE_CONFIG_HOME", folder.c_str(), 1);
        c.make(folder);
        // The second start runs over the folder as the first one left it, which shows whether a
        // bad file is dealt with once or again each time.
        for (int start = 0; start < 2; ++start) {
            const auto began = std::chrono::steady_clock::now();
            tools::ToolProcess tool({"receiver-session", "--seconds", "60"});
            // The status line marks the end of the start. The wait is longer than the 5 s allowed
            // below, so a slow start is reported with its time and not as a missing line.
            const auto line = tool.readLine(20s);
            ASSERT_TRUE(line) << "no status line; " << tool.errors();
            EXPECT_EQ(*line, "status waitingForCable");
            const auto started = std::chrono::steady_clock::now() - began;
            // Read while the tool is still running, since its memory figures go away with the
            // process.
            const auto peak = platform::testing::peakResidentBytes(tool.pid());
            std::cout << c.name << ": started in "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(started).count()
                      << " ms, peak resident " << (peak >> 20) << " MiB\n";
            EXPECT_LT(started, 5s) << "under a second on an idle machine";
            if (baseline == 0) {
                baseline = peak;
            }
            // Allows 16 MiB above the good file's start: with a baseline of 60 MiB the peak must
            // stay below 76 MiB.
            EXPECT_LT(peak, baseline + (16U << 20))
                << "a good file's start peaks at " << (baseline >> 20) << " MiB";
            // The tool was told to run for 60 seconds, so an end within 10 is owed to the signal
            // and not to its own time limit.
            tool.signal(SIGTERM);
            EXPECT_EQ(tool.wait(10s), 0) << tool.errors();
        }
        // Counted after both starts: a second copy would mean that the later start found a bad
        // file again.
        EXPECT_EQ(setAside(folder), c.setsAside ? 1 : 0) << "set aside once, not at every start";
        // This matters for the case that puts the temporary there: a start must have removed it.
        // In the other cases the file never existed.
        EXPECT_FALSE(std::filesystem::exists(folder / ".defaults.json.tmp-999999999-0"));
        std::filesystem::remove_all(folder);
    }
}

} // namespace
} // namespace orvane::reliability

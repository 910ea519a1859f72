// orvane-link receiving with the OpenGL sink, headless on Mesa's software renderer.

#include "ToolProcess.h"
#include "fakes/Eventually.h"
#include "fakes/TestFiles.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvane::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The variables are put into the test process's own environment before a test body starts a tool,
// so the tool can inherit them. TearDown removes the folder and leaves the variables set.
class GlSinkToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = fakes::freshFolder("orvane-gl-tool");
        ::setenv("ORVANE_CONFIG_HOME", config_.c_str(), 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // Mesa keeps small allocations for the life of the receiving process.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(config_); }

    // json::parse throws on a line that is not JSON, so a stray message on standard output fails
    // the test. Call it once the process has ended when the last line is meant to be the summary.
    static std::vector<json> jsonLines(ToolProcess& process) {
        std::vector<json> result;
        for (const std::string& line : process.outputLines()) {
            result.push_back(json::parse(line));
        }
        return result;
    }

    std::filesystem::path config_;
};

// For each pattern a sender runs to its end against a fresh receiver, then the receiver is stopped
// and the frame counts from both summaries are compared.
TEST_F(GlSinkToolTest, EveryReceivedFrameIsPresentedAndAcknowledged) {
    struct Case {
        const char* pattern;
        const char* size;
    };
    const Case cases[] = {{"typing", "640x480"}, {"full", "320x200"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Port 0 lets the system pick a free port, which the first output line then names. The 60
        // seconds are an upper bound, as the test stops the receiver itself.
        ToolProcess receiver(
            {"receive", "--listen", "127.0.0.1:0", "--json", "--sink", "gl", "--seconds", "60"});
        const auto first = receiver.readLine(20s);
        ASSERT_TRUE(first) << receiver.errors();
        const std::string address = json::parse(*first).at("listening").get<std::string>();

        ToolProcess sender({"send", "--connect", address, "--size", c.size, "--pattern", c.pattern, "--fps",
                            "60", "--seconds", "2.2", "--json"});
        ASSERT_EQ(sender.wait(30s), 0) << sender.errors();
        const std::vector<json> lines = jsonLines(sender);
        ASSERT_FALSE(lines.empty());
        ASSERT_TRUE(lines.back().contains("summary")) << lines.back().dump();
        const json summary = lines.back()["summary"];
        const std::int64_t sent = summary["sentFrames"].get<std::int64_t>();
        // 2.2 s at 60 frames a second is nominally 132 frames; the low bound leaves room for a
        // slow machine.
        EXPECT_GT(sent, 30) << summary.dump();
        // Acknowledgements carried glass times back: capture-to-glass latencies exist.
        EXPECT_GT(summary["latencyP50"].get<double>(), 0) << summary.dump();
        EXPECT_GE(summary["latencyMax"].get<double>(), summary["latencyP50"].get<double>());
        bool displayReported = false;
        for (const json& line : lines) {
            // The summary line nests its figures one level down, interval lines hold them
            // directly. A line without the field counts as 0.
            const json& figures = line.contains("summary") ? line["summary"] : line;
            displayReported = displayReported || figures.value("displayPresentedFPS", 0.0) > 0;
        }
        EXPECT_TRUE(displayReported);

        // The sender's end says only that everything was written. A receiver that lags behind
        // (a loaded machine) still has frames to read; it has them all once it has read the end.
        ASSERT_TRUE(fakes::eventually(
            [&] { return receiver.errors().find(" disconnected: Connection closed") != std::string::npos; },
            30s))
            << receiver.errors();
        receiver.signal(SIGTERM);
        ASSERT_EQ(receiver.wait(30s), 0) << receiver.errors();
        // The surface is logged with a multiplication sign, so the character at index 3 is
        // swapped: "640x480" becomes "640×480". A new case therefore needs a width of three
        // digits.
        EXPECT_NE(receiver.errors().find("Display surface " + std::string(c.size).replace(3, 1, "×")),
                  std::string::npos)
            << receiver.errors();
        const std::vector<json> received = jsonLines(receiver);
        ASSERT_TRUE(!received.empty() && received.back().contains("summary"));
        const json totals = received.back()["summary"];
        // Equality rules out both lost and doubled frames.
        EXPECT_EQ(totals["receivedFrames"].get<std::int64_t>(), sent) << totals.dump();
        EXPECT_EQ(totals["presentedFrames"].get<std::int64_t>(), sent) << totals.dump();
        EXPECT_GT(totals["draws"].get<std::int64_t>(), 0);
    }
}

TEST_F(GlSinkToolTest, HelpListsTheSinkAndItsWindowOption) {
    ToolProcess help({"--help"});
    ASSERT_TRUE(help.wait(10s));
    const std::string text = help.output() + help.errors();
    // Both streams are joined first, so the test does not depend on which of them carries the
    // help.
    EXPECT_NE(text.find("gl"), std::string::npos) << text;
    EXPECT_NE(text.find("--window"), std::string::npos) << text;
}

} // namespace
} // namespace orvane::tools

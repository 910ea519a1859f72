// A soak run: orvane-link's synthetic scroll at 3456 × 2234 and 120 frames a second into a
// receiver with each sink at once (memory and gl), for half an hour unless told otherwise,
// with what every process holds (resident memory, descriptors, threads) and how many frames
// got through sampled once a minute. Figures that grow from one sample to the next, minute
// after minute, are a leak; flat ones are the goal.
//
// Run: build/release/bench/bench_soak [--minutes M] [--sinks memory,gl] [--size WxH] [--fps N]
// (the gl sink wants LIBGL_ALWAYS_SOFTWARE=1 where there is no GPU). It always exits 0.

#include "platform/ProcessFigures.h"
#include "tools/ToolProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;
using tools::ToolProcess;

// orvane-link as a child; its log goes to this program's stderr, where the reader sees it.
std::unique_ptr<ToolProcess> startTool(std::vector<std::string> arguments) {
    return std::make_unique<ToolProcess>(std::move(arguments), ToolProcess::Errors::inherit);
}

// The lines the child printed since the last call.
std::vector<std::string> takeLines(ToolProcess& child) {
    std::vector<std::string> lines;
    while (auto line = child.readLine(std::chrono::milliseconds(0))) {
        lines.push_back(std::move(*line));
    }
    return lines;
}

struct Holdings {
    double residentMiB = 0;
    double peakMiB = 0;
    int descriptors = 0;
    int threads = 0;
};

Holdings holdingsOf(pid_t pid) {
    constexpr double mebibyte = 1024.0 * 1024.0;
    return {static_cast<double>(platform::testing::residentBytes(pid)) / mebibyte,
            static_cast<double>(platform::testing::peakResidentBytes(pid)) / mebibyte,
            platform::testing::openDescriptors(pid), platform::testing::threadCount(pid)};
}

// One sink's run: its receiver, the sender feeding it, and what was seen of them.
struct Run {
    std::string sink;
    std::unique_ptr<ToolProcess> receiver;
    std::unique_ptr<ToolProcess> sender;
    std::vector<Holdings> receiverSamples;
    std::vector<Holdings> senderSamples;
    double receivedFrames = 0;
    double presentedFrames = 0;
    double seconds = 0;
    double latencyP50 = 0;                 // ms, the sender's last interval
    std::vector<double> receivedPerSecond; // per sample
    std::vector<double> presentedPerSecond;
};

void absorbReceiverLines(Run& run) {
    for (const std::string& text : takeLines(*run.receiver)) {
        const auto line = nlohmann::json::parse(text, nullptr, false);
        if (!line.is_object() || line.contains("summary") || !line.contains("receivedFrames")) {
            continue;
        }
        run.receivedFrames += line.value("receivedFrames", 0.0);
        run.presentedFrames += line.value("presentedFrames", 0.0);
        run.seconds += line.value("interval", 0.0);
    }
}

void absorbSenderLines(Run& run) {
    for (const std::string& text : takeLines(*run.sender)) {
        const auto line = nlohmann::json::parse(text, nullptr, false);
        if (line.is_object()) {
            const auto& figures = line.contains("summary") ? line["summary"] : line;
            run.latencyP50 = figures.value("latencyP50", run.latencyP50);
        }
    }
}

void printSample(int minute, const Run& run) {
    const Holdings& r = run.receiverSamples.back();
    const Holdings& s = run.senderSamples.back();
    std::printf("%6d  %-6s  %9.1f %9.1f %5d %7d   %9.1f %5d %7d   %8.1f %9.1f %8.2f\n", minute,
                run.sink.c_str(), r.residentMiB, r.peakMiB, r.descriptors, r.threads, s.residentMiB,
                s.descriptors, s.threads, run.receivedPerSecond.back(), run.presentedPerSecond.back(),
                run.latencyP50);
    std::fflush(stdout);
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ',')) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

} // namespace

int main(int argc, char** argv) {
    double minutes = 30;
    std::string sinks = "memory,gl";
    std::string size = "3456x2234";
    std::string fps = "120";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--minutes") {
            minutes = std::atof(argv[i + 1]);
        } else if (option == "--sinks") {
            sinks = argv[i + 1];
        } else if (option == "--size") {
            size = argv[i + 1];
        } else if (option == "--fps") {
            fps = argv[i + 1];
        }
    }
    if (!(minutes > 0)) {
        std::fprintf(stderr, "bench_soak: --minutes needs a positive number\n");
        return 0;
    }
    const long totalSeconds = static_cast<long>(minutes * 60);
    std::printf("soak: synthetic scroll %s at %s fps for %.1f minute(s) into the sinks %s\n", size.c_str(),
                fps.c_str(), minutes, sinks.c_str());

    std::vector<Run> runs;
    for (const std::string& sink : split(sinks)) {
        Run run;
        run.sink = sink;
        run.receiver = startTool({"receive", "--listen", "127.0.0.1:0", "--json", "--sink", sink});
        const auto first = run.receiver->readLine(std::chrono::seconds(20));
        const auto line = first ? nlohmann::json::parse(*first, nullptr, false) : nlohmann::json();
        if (!line.is_object() || !line.contains("listening")) {
            std::fprintf(stderr, "bench_soak: the %s receiver did not start\n", sink.c_str());
            return 0;
        }
        // A minute longer than the run: the samples stop before the sender does.
        run.sender =
            startTool({"send", "--connect", line["listening"].get<std::string>(), "--size", size, "--pattern",
                       "scroll", "--fps", fps, "--seconds", std::to_string(totalSeconds + 30), "--json"});
        runs.push_back(std::move(run));
    }

    std::printf("%6s  %-6s  %9s %9s %5s %7s   %9s %5s %7s   %8s %9s %8s\n", "minute", "sink", "recv MiB",
                "recv peak", "fds", "threads", "send MiB", "fds", "threads", "recv fps", "shown fps",
                "p50 ms");
    const auto start = Clock::now();
    const int samples = static_cast<int>(minutes) + 1;
    for (int minute = 0; minute < samples; ++minute) {
        // The first sample after ten seconds of streaming, then one a minute.
        const auto at =
            start + std::chrono::seconds(minute == 0 ? 10 : std::min<long>(minute * 60L, totalSeconds));
        std::this_thread::sleep_until(at);
        for (Run& run : runs) {
            const double received = run.receivedFrames;
            const double presented = run.presentedFrames;
            const double seconds = run.seconds;
            absorbReceiverLines(run);
            absorbSenderLines(run);
            const double interval = std::max(run.seconds - seconds, 1e-9);
            run.receivedPerSecond.push_back((run.receivedFrames - received) / interval);
            run.presentedPerSecond.push_back((run.presentedFrames - presented) / interval);
            run.receiverSamples.push_back(holdingsOf(run.receiver->pid()));
            run.senderSamples.push_back(holdingsOf(run.sender->pid()));
            printSample(minute, run);
        }
    }

    std::printf("\nfrom the first sample (10 s) to the last:\n");
    for (Run& run : runs) {
        const Holdings& r0 = run.receiverSamples.front();
        const Holdings& r1 = run.receiverSamples.back();
        const Holdings& s0 = run.senderSamples.front();
        const Holdings& s1 = run.senderSamples.back();
        // The sender first, so that its end is an orderly one.
        run.sender->signal(SIGTERM);
        const int senderStatus = run.sender->wait(std::chrono::seconds(20)).value_or(-1);
        run.receiver->signal(SIGTERM);
        const int receiverStatus = run.receiver->wait(std::chrono::seconds(20)).value_or(-1);
        std::printf(
            "%-6s receiver: resident %+.1f MiB (%.1f -> %.1f, peak %.1f), descriptors %+d, threads %+d; "
            "sender: resident %+.1f MiB, descriptors %+d, threads %+d; %.0f frames received, %.0f "
            "presented; sender exits %d, receiver %d\n",
            run.sink.c_str(), r1.residentMiB - r0.residentMiB, r0.residentMiB, r1.residentMiB, r1.peakMiB,
            r1.descriptors - r0.descriptors, r1.threads - r0.threads, s1.residentMiB - s0.residentMiB,
            s1.descriptors - s0.descriptors, s1.threads - s0.threads, run.receivedFrames, run.presentedFrames,
            senderStatus, receiverStatus);
    }
    return 0;
}

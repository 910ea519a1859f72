// Frames per second that the mutter capture delivers while a client animates on the virtual
// monitor, on a private headless mutter (llvmpipe where there is no GPU), with the CPU time that
// mutter and this process spend per second. The client is weston-simple-shm (a 250 × 250
// window, redrawn every frame); mutter copies the whole monitor into each frame.
// Run: build/default/bench/mutter/bench_mutter_frame_rate [seconds]

#include "link/PanelGeometry.h"
#include "platform/ProcessFigures.h"
#include "platform/SerialQueue.h"
#include "sender/DisplayShape.h"
#include "sender/ScreenCapturer.h"
#include "sender/VirtualDisplay.h"
#include "sender/mutter/HeadlessMutter.h"
#include "sender/mutter/MutterCapturePlatform.h"
#include "sender/mutter/MutterDisplayPlatform.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// The process-wide clock adds up the time of all threads, so capture work done off the main thread
// counts too. 2 s and 500,000,000 ns give 2.5.
double ownCPU() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Works by differences: the counters and CPU clocks are read after a warm-up and again after the
// timed sleep, which keeps session start-up and the client's launch out of the figures. Each call
// builds its own session, so runs share no compositor state.
void measure(int width, int height, int refresh, int seconds) {
    sender::mutter::testing::HeadlessMutter session({});
    auto displays = std::make_shared<sender::mutter::MutterDisplayPlatform>();
    // The product comes before the integer division because 254 / 960 alone is 0. 1280 × 800 gives
    // 338 × 211, rounded down.
    const link::PanelGeometry panel{width, height, 1, 0, width * 254 / 960, height * 254 / 960, refresh};
    auto display = sender::VirtualDisplay::create(displays, panel, sender::DisplayShape::fullPanel,
                                                  [](sender::DisplayTermination) {});
    display->applyMode();
    // Updated by the frame callback while this thread reads them, hence atomic. The callback holds
    // references to both, so they are declared before the capturer and destroyed after it.
    std::atomic<long> frames{0};
    std::atomic<double> dirty{0};
    auto queue = std::make_shared<platform::SerialQueue>(platform::SerialQueue::bundleLabel(".capture"));
    auto capturer = sender::ScreenCapturer::create(
        std::make_shared<sender::mutter::MutterCapturePlatform>(displays), display->displayID(), width,
        height,
        [&](const sender::CapturedFrame& frame) {
            ++frames;
            double area = 0;
            for (const auto& r : frame.dirtyRects) {
                area += r.width * r.height;
            }
            // A separate load and store, not one atomic addition: the sum relies on frames being
            // handled one at a time, as on a serial queue.
            dirty = dirty + area;
        },
        [](const platform::Error&) {}, queue);
    capturer->start();
    const pid_t client = session.spawn({"weston-simple-shm"}, "weston-simple-shm");
    std::this_thread::sleep_for(2s);
    const long framesBefore = frames;
    const double dirtyBefore = dirty;
    const double mutterBefore = platform::testing::cpuSeconds(session.mutterPID());
    const double ownBefore = ownCPU();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The sleep can overrun, so rates are divided by the measured time, not by the requested
    // seconds.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long counted = frames - framesBefore;
    const double mutterCPU = platform::testing::cpuSeconds(session.mutterPID()) - mutterBefore;
    const double captureCPU = ownCPU() - ownBefore;
    // Mean dirty area per frame over the monitor's area, or 0 when no frame came. 300 frames with
    // 18,750,000 dirty pixels at 1280 × 800 give 62,500 / 1,024,000, about 6.1 %.
    const double dirtyShare = counted > 0 ? (dirty - dirtyBefore) / counted / (width * height) : 0;
    capturer->stop();
    session.end(client);
    // CPU shares are relative to one core: 1.5 CPU seconds in 5 s print as 30, and several busy
    // threads can exceed 100.
    std::printf("%5d × %-5d at up to %3d Hz: %6.1f frames/s; mutter %5.0f %% of a core, capture %4.0f %%, "
                "%4.1f %% of each frame dirty\n",
                width, height, refresh, counted / elapsed, mutterCPU / elapsed * 100,
                captureCPU / elapsed * 100, dirtyShare * 100);
}

} // namespace

int main(int argc, char** argv) {
    if (const std::string missing = sender::mutter::testing::HeadlessMutter::missingPrograms();
        !missing.empty()) {
        std::fprintf(stderr, "not installed: %s\n", missing.c_str());
        return 1;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{1728, 1117}}) {
        for (int refresh : {60, 120}) {
            measure(width, height, refresh, seconds);
        }
    }
    return 0;
}

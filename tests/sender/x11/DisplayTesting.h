#pragma once

#include "FrameCollector.h"
#include "link/PanelGeometry.h"
#include "platform/SerialQueue.h"
#include "sender/DirtyRectAuditor.h"
#include "sender/ScreenCapturer.h"
#include "sender/VirtualDisplay.h"
#include "sender/x11/X11CapturePlatform.h"
#include "support/TestDesktop.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// What the X11 virtual-display tests share: a small panel, the terminations a display reports,
// and capturing a display as the sender session does.
namespace orvane::sender::x11::testing {

using namespace std::chrono_literals;
using support::TestDesktop;

// A small panel keeps the servers and frames small: 640×500 pixels, or 640×480 below the notch.
inline constexpr link::PanelGeometry smallPanel{.width = 320,
                                                .height = 250,
                                                .scale = 2,
                                                .notchHeight = 10,
                                                .widthMillimeters = 160,
                                                .heightMillimeters = 125,
                                                .refreshRate = 120};

inline std::optional<support::MonitorInfo> monitorNamed(TestDesktop& desktop, const std::string& name) {
    for (const auto& m : desktop.monitors()) {
        if (m.name == name) {
            return m;
        }
    }
    return std::nullopt;
}

struct Terminations {
    std::atomic<int> count{0};
    std::function<void(DisplayTermination)> handler() {
        return [this](DisplayTermination) { ++count; };
    }
};

// Captures a virtual display as the sender session does, auditing every frame on the capture queue.
struct AuditedCapture {
    AuditedCapture(VirtualDisplay& display, bool withholdRects)
        : queue(std::make_shared<platform::SerialQueue>(platform::SerialQueue::bundleLabel(".capture")))
        , auditor([] { return std::chrono::steady_clock::time_point{}; }) { // no reports: the counts add up
        const auto connection = display.connection();
        platform = std::make_shared<X11CapturePlatform>(connection.name, connection.authorityFile);
        capturer = sender::ScreenCapturer::create(
            platform, display.displayID(), display.pixelSize().width, display.pixelSize().height,
            [this, withholdRects](const sender::CapturedFrame& frame) {
                // A sink that withholds the reported rectangles makes every change a missed one.
                auditor.audit(*frame.pixelBuffer,
                              withholdRects ? std::vector<sender::DirtyRect>{} : frame.dirtyRects);
                frames.add(frame);
            },
            nullptr, queue);
        capturer->start();
    }
    ~AuditedCapture() {
        capturer->stop();
        capturer.reset();
        queue->drain(); // a delivery still running may hold the capturer, which holds the queue
    }
    // The auditor's counts, read on the capture queue.
    std::pair<std::int64_t, std::int64_t> counts() {
        std::promise<std::pair<std::int64_t, std::int64_t>> result;
        queue->async([&] { result.set_value({auditor.changedTiles(), auditor.missedTiles()}); });
        return result.get_future().get();
    }

    std::shared_ptr<platform::SerialQueue> queue;
    std::shared_ptr<X11CapturePlatform> platform;
    sender::DirtyRectAuditor auditor;
    FrameCollector frames{2};
    std::shared_ptr<sender::ScreenCapturer> capturer;
};

// Draws rectangles and moves a window on the display, waiting for each change to be captured.
inline void drawScenes(TestDesktop& client, int left, FrameCollector& frames) {
    const auto background = client.createWindow(left, 0, 640, 500, 0x101010);
    const auto mover = client.createWindow(left + 10, 10, 48, 48, 0xFF8800);
    for (int i = 0; i < 8; ++i) {
        const std::size_t before = frames.count();
        client.fill(background, 37 * i, 23 * i, 50 + i, 30, 0x00FF00u + static_cast<std::uint32_t>(i));
        client.move(mover, left + 10 + 61 * i, 10 + 40 * i);
        ASSERT_TRUE(frames.waitForCount(before + 1));
    }
    std::this_thread::sleep_for(100ms);
}

} // namespace orvane::sender::x11::testing

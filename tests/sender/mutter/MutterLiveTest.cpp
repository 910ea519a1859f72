// Live tests against a private headless mutter with PipeWire and WirePlumber (HeadlessMutter).
// Skipped with the reason where the programs are missing, failed instead under CI=true.

#include "link/PanelGeometry.h"
#include "platform/CapturingLogSink.h"
#include "platform/HostTime.h"
#include "platform/SerialQueue.h"
#include "sender/CaptureError.h"
#include "sender/DisplayShape.h"
#include "sender/ScreenCapturer.h"
#include "sender/VirtualDisplay.h"
#include "sender/mutter/DisplayConfig.h"
#include "sender/mutter/HeadlessMutter.h"
#include "sender/mutter/MutterCapturePlatform.h"
#include "sender/mutter/MutterDisplayPlatform.h"
#include "sender/mutter/RemotePointer.h"
#include "sender/pipewire/TileComparator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <systemd/sd-bus.h>
#include <thread>

namespace orvane::sender::mutter {
namespace {

using testing::eventually;
using testing::HeadlessMutter;
using testing::RemotePointer;
using namespace std::chrono_literals;

// mutter's configuration as a client of the session sees it, on a connection of the test's own.
MonitorLayout currentState() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        throw std::runtime_error("no session bus");
    }
    // Closes the connection on return and also when an exception leaves the function. It is
    // declared only after the open succeeded, so it has a connection to close.
    struct Close {
        sd_bus* b;
        ~Close() { sd_bus_flush_close_unref(b); }
    } close{bus};
    return DisplayConfig::currentState(bus);
}

// The last two sizes are in proportion to the width and height. Multiplying before dividing
// matters in whole numbers: 1280 * 254 / 960 is 338, while 254 / 960 alone would be 0.
link::PanelGeometry panel(std::int64_t width, std::int64_t height, std::int64_t scale, std::int64_t rate) {
    return link::PanelGeometry{width, height, scale, 0, width * 254 / 960, height * 254 / 960, rate};
}

TEST(MutterLive, ProbeSaysWhyTheBackendIsUnavailable) {
    ORVANE_REQUIRE_HEADLESS_MUTTER();
    {
        // The session has a bus but nobody on it offers the screen cast, which is the first reason
        // to be told.
        HeadlessMutter session({.builtInMonitor = "", .startMutter = false, .startPipeWire = false});
        auto probe = MutterDisplayPlatform::probe();
        EXPECT_FALSE(probe.available);
        EXPECT_EQ(probe.reason, "no org.gnome.Mutter.ScreenCast on the session bus");

        // The screen cast is still absent here, so two reasons hold at once and the X11 one has to
        // win. It also shows that the environment is read at each probe and not remembered.
        setenv("XDG_SESSION_TYPE", "x11", 1);
        probe = MutterDisplayPlatform::probe();
        EXPECT_FALSE(probe.available);
        EXPECT_EQ(probe.reason, "an X11 session: mutter makes virtual monitors only as a Wayland compositor");
        // Without this the probes further down would still be made as if in an X11 session.
        unsetenv("XDG_SESSION_TYPE");

        // Points the bus address at a socket that does not exist, so that the connection itself
        // fails, not the search for a name on it.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + session.runtimeDirectory() + "/no-bus").c_str(),
               1);
        probe = MutterDisplayPlatform::probe();
        EXPECT_FALSE(probe.available);
        // rfind with position 0 matches only at the start. The text after the bracket is the
        // system's own and is left open, but printed if the check fails.
        EXPECT_EQ(probe.reason.rfind("no D-Bus session bus (", 0), 0u) << probe.reason;
        // Where the probe returns a reason, the constructor throws in the same state.
        EXPECT_THROW(MutterDisplayPlatform{}, platform::Error);
    }
    {
        // mutter now answers, so the missing PipeWire socket is what remains to be reported.
        HeadlessMutter session({.builtInMonitor = "", .startMutter = true, .startPipeWire = false});
        const auto probe = MutterDisplayPlatform::probe();
        EXPECT_FALSE(probe.available);
        EXPECT_EQ(probe.reason.rfind("no PipeWire at " + session.runtimeDirectory() + "/pipewire-0", 0), 0u)
            << probe.reason;
    }
    {
        HeadlessMutter session({});
        const auto probe = MutterDisplayPlatform::probe();
        EXPECT_TRUE(probe.available) << probe.reason;
        EXPECT_EQ(probe.reason, "");
        EXPECT_FALSE(probe.permissionDenied);
        // The probe's session leaves no monitor behind.
        EXPECT_TRUE(currentState().monitors.empty());
    }
}

// Create → the monitor is in mutter's configuration with the display's pixel size, refresh rate
// and scale, right of the built-in monitor; release → it is gone.
TEST(MutterLive, MakesAPlacedMonitorOfTheDisplaysShapeAndRemovesIt) {
    ORVANE_REQUIRE_HEADLESS_MUTTER();
    HeadlessMutter session({.builtInMonitor = "1280x800"});
    ASSERT_EQ(currentState().monitors.size(), 1u);
    // mutter chooses the connector of the virtual monitor, so the tests find ours as the one that
    // is not this.
    const std::string builtIn = currentState().monitors[0].connector;
    auto platform = std::make_shared<MutterDisplayPlatform>();

    // Panel sizes are in points and the expected ones in pixels: 1728 × 1117 at scale 2 is 3456 ×
    // 2234. The last case asks for 144 Hz and gets 120, in the mode and in the description.
    struct Case {
        link::PanelGeometry panel;
        int pixelWidth;
        int pixelHeight;
        double refresh;
        double scale;
        const char* description;
    };
    const Case cases[] = {
        {panel(1728, 1117, 2, 120), 3456, 2234, 120, 2, "1728 × 1117 HiDPI · 120 Hz"},
        {panel(1280, 800, 1, 60), 1280, 800, 60, 1, "1280 × 800 · 60 Hz"},
        {panel(1512, 982, 2, 144), 3024, 1964, 120, 2, "1512 × 982 HiDPI · 120 Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Atomic because the handler may be called from another thread. It is declared before the
        // display, which holds a handler with a reference to it and so has to go first.
        std::atomic<int> terminations{0};
        auto display = VirtualDisplay::create(platform, c.panel, DisplayShape::fullPanel,
                                              [&](DisplayTermination) { ++terminations; });
        display->applyMode();
        EXPECT_EQ(display->modeDescription(), c.description);

        // Kept in a variable for the whole round, since the iterator and the pointers taken below
        // point into it.
        const MonitorLayout state = currentState();
        ASSERT_EQ(state.monitors.size(), 2u);
        const auto ours = std::find_if(state.monitors.begin(), state.monitors.end(),
                                       [&](const auto& m) { return m.connector != builtIn; });
        ASSERT_NE(ours, state.monitors.end());
        const auto* mode = ours->currentMode();
        ASSERT_NE(mode, nullptr);
        EXPECT_EQ(mode->width, c.pixelWidth);
        EXPECT_EQ(mode->height, c.pixelHeight);
        // The rate mutter reports need not be the exact whole number asked for, hence the
        // tolerance.
        EXPECT_NEAR(mode->refreshRate, c.refresh, 0.5);
        const auto* logical = state.logicalMonitorOf(ours->connector);
        ASSERT_NE(logical, nullptr);
        EXPECT_EQ(logical->x, 1280); // the built-in monitor is 1280 wide, in either layout mode at scale 1
        EXPECT_EQ(logical->y, 0);
        EXPECT_EQ(logical->scale, c.scale);
        EXPECT_FALSE(logical->primary);
        const auto* builtInLogical = state.logicalMonitorOf(builtIn);
        ASSERT_NE(builtInLogical, nullptr);
        EXPECT_EQ(builtInLogical->x, 0);
        EXPECT_TRUE(builtInLogical->primary);

        // Released inside the round, as the next one counts on finding only the built-in monitor
        // again. mutter drops the monitor some time after the call, so its absence is waited for.
        display.reset();
        EXPECT_TRUE(eventually([] { return currentState().monitors.size() == 1; }))
            << "the monitor outlived its display";
        EXPECT_EQ(terminations.load(), 0) << "releasing the display is no termination";
    }
}

// A frame copied out of its buffer, so that neighbouring frames can be compared after the capture
// has ended. The stride is kept because a row may take more bytes than its pixels need.
struct Collected {
    std::vector<std::uint8_t> pixels;
    std::size_t stride = 0;
    int width = 0;
    int height = 0;
    std::vector<DirtyRect> rects;
    std::uint64_t captureTime = 0;
};

// Whether a pixel lies in one of the rectangles.
bool covered(const std::vector<DirtyRect>& rects, int x, int y) {
    return std::any_of(rects.begin(), rects.end(), [&](const DirtyRect& r) {
        // Right and bottom edges are exclusive: a rectangle at 0 with width 10 covers x = 9 but
        // not x = 10.
        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    });
}

// A client draws on the monitor (weston-simple-shm, the only window on the only monitor): frames
// arrive, each one's rectangles cover every pixel that changed since the frame before, and reach
// no further than the tiles around the changes.
TEST(MutterLive, CapturedFramesCarryRectanglesCoveringWhatChanged) {
    ORVANE_REQUIRE_HEADLESS_MUTTER();
    HeadlessMutter session({});
    // Frames painted before the capture started may still arrive after it: count from here.
    const std::uint64_t startTime = platform::HostTime::now();
    auto displays = std::make_shared<MutterDisplayPlatform>();
    auto display = VirtualDisplay::create(displays, panel(1280, 800, 1, 60), DisplayShape::fullPanel,
                                          [](DisplayTermination) {});
    display->applyMode();
    auto capture = std::make_shared<MutterCapturePlatform>(displays);

    // Guards frames, which the capture's handler fills while the test thread waits on its size.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Collected> frames;
    // Sixteen frames give fifteen pairs to compare. Each holds at least 1280 * 800 * 4 bytes,
    // about 4 MB, so the number also bounds the memory.
    constexpr std::size_t wanted = 16;
    auto queue = std::make_shared<platform::SerialQueue>(platform::SerialQueue::bundleLabel(".capture"));
    auto capturer = ScreenCapturer::create(
        capture, display->displayID(), 1280, 800,
        [&](const CapturedFrame& frame) {
            auto& image = *frame.pixelBuffer;
            // The base address is read only between the two lock calls, and the pixels are copied
            // before the buffer is unlocked.
            image.lockForReading();
            Collected c;
            c.width = image.width();
            c.height = image.height();
            c.stride = image.bytesPerRow();
            c.pixels.assign(image.baseAddress(),
                            image.baseAddress() + c.stride * static_cast<std::size_t>(c.height));
            image.unlockForReading();
            c.rects = frame.dirtyRects;
            c.captureTime = frame.captureTime;
            // Taken after the copy, so the waiting test thread is not held up by it.
            std::lock_guard lock(mutex);
            // Frames past the wanted number are dropped at the end, never in between. The
            // rectangles tell the change from the frame just before, so a gap in the list would
            // make the comparison below wrong.
            if (frames.size() < wanted) {
                frames.push_back(std::move(c));
                arrived.notify_all();
            }
        },
        [](const platform::Error&) {}, queue);
    capturer->start();
    {
        // The mutex stays held while frames[0] is checked, because the handler may add a frame and
        // move the vector's storage.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 20s, [&] { return !frames.empty(); }))
            << "no first frame; mutter's log:\n"
            << session.logTail("mutter");
        // The first frame has none before it to differ from, so its one rectangle is the whole
        // monitor.
        ASSERT_EQ(frames[0].rects.size(), 1u);
        EXPECT_EQ(frames[0].rects[0], (DirtyRect{0, 0, 1280, 800}));
    }
    // Started only after the first frame is in, so that the window's drawing falls into the later
    // frames, whose rectangles are examined.
    const pid_t client = session.spawn({"weston-simple-shm"}, "weston-simple-shm");
    {
        std::unique_lock lock(mutex);
        // Too few frames are reported here without ending the test, so those that came are still
        // compared, provided there are at least four.
        EXPECT_TRUE(arrived.wait_for(lock, 60s, [&] { return frames.size() >= wanted; }))
            << frames.size() << " frames; client log:\n"
            << session.logTail("weston-simple-shm");
    }
    // The capture ends before the client does, so the closing window adds no frames.
    capturer->stop();
    session.end(client);
    queue.reset(); // every handed-over frame has been collected

    ASSERT_GE(frames.size(), 4u);
    // Taken after the last frame was collected, which makes it an upper bound for the capture
    // times, as startTime is the lower one.
    const std::uint64_t endTime = platform::HostTime::now();
    // Starts at 1, as each frame is compared with the one before it.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const auto& before = frames[i - 1];
        const auto& now = frames[i];
        ASSERT_EQ(now.width, 1280);
        ASSERT_EQ(now.height, 800);
        EXPECT_GE(now.captureTime, startTime);
        EXPECT_LE(now.captureTime, endTime);
        EXPECT_GE(now.captureTime, before.captureTime);
        EXPECT_FALSE(now.rects.empty()) << "a frame that changes nothing is not delivered";
        // The box around the changes starts inside out, left at the width and right at 0. If no
        // pixel differs it stays so, which the check of left against right below catches.
        int left = now.width, top = now.height, right = 0, bottom = 0;
        long uncovered = 0;
        for (int y = 0; y < now.height; ++y) {
            const auto* a = before.pixels.data() + static_cast<std::size_t>(y) * before.stride;
            const auto* b = now.pixels.data() + static_cast<std::size_t>(y) * now.stride;
            for (int x = 0; x < now.width; ++x) {
                // A pixel has four bytes and the fourth is left out, so a difference in that one
                // alone is no change.
                if (std::memcmp(a + 4 * x, b + 4 * x, 3) != 0) {
                    left = std::min(left, x);
                    top = std::min(top, y);
                    // One past the pixel, so that right and bottom are exclusive like the edges of
                    // the rectangles.
                    right = std::max(right, x + 1);
                    bottom = std::max(bottom, y + 1);
                    uncovered += covered(now.rects, x, y) ? 0 : 1;
                }
            }
        }
        EXPECT_EQ(uncovered, 0) << "changed pixels outside the dirty rectangles";
        ASSERT_LT(left, right) << "a delivered frame changed nothing";
        // Nothing far beyond: within the tiles around the changes.
        const int tile = pipewire::TileComparator::tileSize;
        for (const auto& r : now.rects) {
            // Whole-number division rounds to the tile grid, down for left and top, up for right
            // and bottom. With tiles of 64, for example, changes from 100 to 130 allow a rectangle
            // from 64 to 192.
            EXPECT_GE(r.x, left / tile * tile);
            EXPECT_GE(r.y, top / tile * tile);
            EXPECT_LE(r.x + r.width, (right + tile - 1) / tile * tile);
            EXPECT_LE(r.y + r.height, (bottom + tile - 1) / tile * tile);
        }
        // No more than the tiles in which something changed.
        const int tilesWide = (now.width + tile - 1) / tile;
        // One flag for each tile, row by row. The box alone is too weak a limit: two small changes
        // in opposite corners would let a single rectangle over the whole monitor pass.
        std::vector<bool> changedTile(static_cast<std::size_t>(tilesWide * ((now.height + tile - 1) / tile)));
        // Pixels outside the box are known to be unchanged, so only the box is searched again.
        for (int y = top; y < bottom; ++y) {
            const auto* a = before.pixels.data() + static_cast<std::size_t>(y) * before.stride;
            const auto* b = now.pixels.data() + static_cast<std::size_t>(y) * now.stride;
            for (int x = left; x < right; ++x) {
                if (std::memcmp(a + 4 * x, b + 4 * x, 3) != 0) {
                    changedTile[static_cast<std::size_t>(y / tile * tilesWide + x / tile)] = true;
                }
            }
        }
        double changedArea = 0;
        for (std::size_t t = 0; t < changedTile.size(); ++t) {
            if (changedTile[t]) {
                // Turns the index back into the tile's top left pixel, the reverse of row times
                // tilesWide plus column above.
                const int x = static_cast<int>(t) % tilesWide * tile;
                const int y = static_cast<int>(t) / tilesWide * tile;
                // Tiles at the right and bottom edge count only with the part on the monitor. With
                // tiles of 64, for example, the last row of an 800 high frame would be 32 high.
                changedArea += std::min(tile, now.width - x) * std::min(tile, now.height - y);
            }
        }
        double area = 0;
        // Overlapping rectangles are counted twice here, so they use up the allowance too.
        for (const auto& r : now.rects) {
            area += r.width * r.height;
        }
        EXPECT_LE(area, changedArea);
    }
}

// With the built-in monitor beside it, the pointer moves into the virtual monitor and a window
// opened then appears there: the capture sees it drawn.
TEST(MutterLive, ThePointerAndNewWindowsEnterTheMonitor) {
    ORVANE_REQUIRE_HEADLESS_MUTTER();
    HeadlessMutter session({.builtInMonitor = "1280x800"});
    const std::string builtIn = currentState().monitors.at(0).connector;
    auto displays = std::make_shared<MutterDisplayPlatform>();
    auto display = VirtualDisplay::create(displays, panel(1024, 768, 1, 60), DisplayShape::fullPanel,
                                          [](DisplayTermination) {});
    display->applyMode();
    // Copied as a string, since the configuration it is found in is gone after the loop.
    std::string ours;
    for (const auto& m : currentState().monitors) {
        if (m.connector != builtIn) {
            ours = m.connector;
        }
    }
    ASSERT_FALSE(ours.empty());
    auto queue = std::make_shared<platform::SerialQueue>(platform::SerialQueue::bundleLabel(".capture"));
    std::atomic<int> frames{0};
    std::atomic<double> changed{0};
    auto capturer = ScreenCapturer::create(
        std::make_shared<MutterCapturePlatform>(displays), display->displayID(), 1024, 768,
        [&](const CapturedFrame& frame) {
            ++frames;
            for (const auto& r : frame.dirtyRects) {
                // The load and the store are two steps, so the sum relies on the frames being
                // handled one after another.
                changed = changed + r.width * r.height;
            }
        },
        [](const platform::Error&) {}, queue);
    capturer->start();
    ASSERT_TRUE(eventually([&] { return frames >= 1; })); // the whole monitor
    // The position lies within the 1024 × 768 monitor named by the connector. The object stays
    // alive until the end of the test, while the window opens and draws.
    RemotePointer pointer(ours, 500, 300);
    // The pointer drawn in costs a frame or two; the animated window, a steady stream of them.
    const int before = frames;
    const pid_t client = session.spawn({"weston-simple-shm"}, "weston-simple-shm");
    EXPECT_TRUE(eventually([&] { return frames >= before + 20; }, 60s))
        << frames - before << " frames: the window did not open on the virtual monitor";
    capturer->stop();
    session.end(client);
    // The first frame alone adds the whole 1024 * 768 = 786432, so only a later frame with a
    // rectangle of its own can take the sum above it.
    EXPECT_GT(changed.load(), 1024.0 * 768.0) << "the frames after the first changed something";
}

// A stand-in for a mutter that refuses this process its screen-cast sessions, as a desktop that
// restricts the interface does: CreateSession answers AccessDenied.
class RefusingScreenCast {
public:
    // The object is added before the name is requested, so whoever sees the name finds the object
    // there. The names are requested without flags, which fails if someone owns them already, so
    // this needs a session without mutter. The DisplayConfig name is only taken, with no object
    // behind it.
    RefusingScreenCast() {
        if (sd_bus_open_user(&bus_) < 0 ||
            sd_bus_add_object_vtable(bus_, nullptr, "/org/gnome/Mutter/ScreenCast",
                                     "org.gnome.Mutter.ScreenCast", vtable, nullptr) < 0 ||
            sd_bus_request_name(bus_, "org.gnome.Mutter.ScreenCast", 0) < 0 ||
            sd_bus_request_name(bus_, "org.gnome.Mutter.DisplayConfig", 0) < 0) {
            throw std::runtime_error("cannot offer the refusing screen cast");
        }
        // From here until the join this thread alone uses the connection, since an sd-bus
        // connection must not be used from two threads at once.
        thread_ = std::thread([this] {
            while (!stopping_) {
                // 0 means there was nothing to process. Only then does it wait, so calls that are
                // queued up are answered without a pause.
                if (sd_bus_process(bus_, nullptr) == 0) {
                    // The time is in microseconds: after at most 50 ms without traffic the loop
                    // looks at the stop flag again.
                    sd_bus_wait(bus_, 50'000);
                }
            }
        });
    }
    // The order matters: the flag ends the loop, the join waits until the thread has left the
    // connection, and only then is it closed.
    ~RefusingScreenCast() {
        stopping_ = true;
        thread_.join();
        sd_bus_flush_close_unref(bus_);
    }

private:
    static int createSession(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED, "Screen casting is not allowed");
    }
    // Static because sd-bus keeps using the table after it was registered. It has to stand below
    // createSession, as the initialiser of a static member sees only what is declared before it.
    // The method is open to unprivileged callers, so the refusal comes from the handler and not
    // from sd-bus.
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CreateSession", "a{sv}", "o", createSession, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

TEST(MutterLive, ARefusedSessionIsThePermissionDenial) {
    ORVANE_REQUIRE_HEADLESS_MUTTER();
    HeadlessMutter session({.builtInMonitor = "", .startMutter = false, .startPipeWire = true});
    RefusingScreenCast refusing;

    const auto probe = MutterDisplayPlatform::probe();
    // The backend counts as available although it is refused: denial is a separate answer from a
    // missing service, which gives a reason and no availability.
    EXPECT_TRUE(probe.available) << probe.reason;
    EXPECT_TRUE(probe.permissionDenied);

    auto displays = std::make_shared<MutterDisplayPlatform>();
    try {
        VirtualDisplay::create(displays, panel(1280, 800, 1, 60), DisplayShape::fullPanel,
                               [](DisplayTermination) {});
        // Reached only if nothing was thrown. An exception of another type is not caught here and
        // fails the test by itself.
        ADD_FAILURE() << "the display was made";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.code(), CaptureError::Code::permissionDenied);
    }
    auto capture = std::make_shared<MutterCapturePlatform>(displays);
    EXPECT_FALSE(capture->screenCaptureAllowed());
    // No display was made, so the number 1 belongs to none. The start must report the denial all
    // the same, not an unknown display.
    auto capturer = ScreenCapturer::create(
        capture, 1, 1280, 800, [](const CapturedFrame&) {}, [](const platform::Error&) {}, nullptr);
    try {
        capturer->start();
        ADD_FAILURE() << "the capture started";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.code(), CaptureError::Code::permissionDenied);
    }
}

// mutter or PipeWire going away ends the monitor: the display's termination handler runs once,
// told that it failed (mutter closes the session in both cases, as it does for the desktop's own
// stop), and the capture stops, reporting it.
TEST(MutterLive, LosingMutterOrPipeWireTerminatesTheDisplayAndTheCapture) {
    ORVANE_REQUIRE_HEADLESS_MUTTER();
    // Each round has a session of its own, as the process ended in the first cannot serve the
    // second.
    for (const bool endMutter : {true, false}) {
        SCOPED_TRACE(endMutter ? "mutter ends" : "PipeWire ends");
        HeadlessMutter session({});
        auto displays = std::make_shared<MutterDisplayPlatform>();
        std::atomic<int> terminations{0};
        // Starts with the value expected at the end, so it is the count of terminations that shows
        // the handler has run.
        std::atomic<DisplayTermination> reason{DisplayTermination::failed};
        auto display = VirtualDisplay::create(displays, panel(1024, 768, 1, 60), DisplayShape::fullPanel,
                                              [&](DisplayTermination why) {
                                                  // Stored before the count goes up: once the test
                                                  // sees one termination, the reason belonging to it
                                                  // is in place.
                                                  reason = why;
                                                  ++terminations;
                                              });
        display->applyMode();
        auto queue = std::make_shared<platform::SerialQueue>(platform::SerialQueue::bundleLabel(".capture"));
        std::atomic<int> stops{0};
        std::atomic<int> frames{0};
        auto capturer = ScreenCapturer::create(
            std::make_shared<MutterCapturePlatform>(displays), display->displayID(), 1024, 768,
            [&](const CapturedFrame&) { ++frames; }, [&](const platform::Error&) { ++stops; }, queue);
        capturer->start();
        // The stream has to be running before a process is ended, otherwise the capture would have
        // nothing to lose.
        EXPECT_TRUE(eventually([&] { return frames > 0; }));

        session.end(endMutter ? session.mutterPID() : session.pipewirePID());
        // Both reports are waited for together because they may arrive in either order.
        EXPECT_TRUE(eventually([&] { return terminations == 1 && stops == 1; }))
            << terminations << " terminations, " << stops << " stops";
        EXPECT_EQ(reason.load(), DisplayTermination::failed);
        EXPECT_FALSE(capturer->running());
        // The platform has forgotten the display by now, although the VirtualDisplay object still
        // exists.
        EXPECT_TRUE(displays->allModes(display->displayID()).empty());
        // Releasing a display that has already ended must not call the handler a second time.
        display.reset();
        EXPECT_EQ(terminations.load(), 1);
    }
}

// The user moves the monitor left of the built-in one, as GNOME Settings does (a new
// configuration for mutter from another client): the next monitor of the platform, made after a
// reconnection, goes there too, even with another size.
TEST(MutterLive, AMonitorMovedInTheSettingsKeepsItsPlaceAtTheNextCreation) {
    ORVANE_REQUIRE_HEADLESS_MUTTER();
    HeadlessMutter session({.builtInMonitor = "1280x800"});
    // Installed before the platform is made, so that the message about the monitor's new place is
    // caught.
    auto log = platform::CapturingLogSink::install();
    const std::string builtIn = currentState().monitors[0].connector;
    // This variable does not get in the way of platform::LogCategory below, since a name before ::
    // is looked up without regard to variables.
    auto platform = std::make_shared<MutterDisplayPlatform>();
    auto display = VirtualDisplay::create(platform, panel(1024, 768, 1, 60), DisplayShape::fullPanel,
                                          [](DisplayTermination) {});
    display->applyMode();
    // The iterator ours points into this state. It is last used for the new configuration below,
    // before state is assigned again in the loop.
    MonitorLayout state = currentState();
    const auto ours = std::find_if(state.monitors.begin(), state.monitors.end(),
                                   [&](const auto& m) { return m.connector != builtIn; });
    ASSERT_NE(ours, state.monitors.end());
    ASSERT_EQ(state.logicalMonitorOf(ours->connector)->x, 1280); // right of it, at first

    {
        sd_bus* bus = nullptr;
        ASSERT_GE(sd_bus_open_user(&bus), 0);
        // The serial ties the request to the state it was made from, and mutter refuses one that
        // is out of date. Ours is 1024 wide at x = 0, so the built-in monitor at 1024 touches it,
        // and they share the rows from 100 to 800.
        DisplayConfig::applyTemporarily(
            bus, state.serial,
            {{0, 100, 1, 0, false, {{ours->connector, ours->currentMode()->id}}},
             {1024, 0, 1, 0, true, {{builtIn, state.monitor(builtIn)->currentMode()->id}}}});
        sd_bus_flush_close_unref(bus);
    }
    // The platform reads the change back on its own thread.
    EXPECT_TRUE(eventually([&] {
        return log->contains(platform::LogCategory::display, platform::LogLevel::info,
                             "The virtual monitor's place is left of the built-in screen, 100 down");
    }));
    display.reset();
    ASSERT_TRUE(eventually([] { return currentState().monitors.size() == 1; }));

    // The first round repeats the old size, the second changes it. The second also shows that the
    // place outlasts another release.
    for (const auto& [width, height] : {std::pair{1024, 768}, std::pair{1280, 800}}) {
        SCOPED_TRACE(std::to_string(width) + "×" + std::to_string(height));
        display = VirtualDisplay::create(platform, panel(width, height, 1, 60), DisplayShape::fullPanel,
                                         [](DisplayTermination) {});
        display->applyMode();
        state = currentState();
        ASSERT_EQ(state.monitors.size(), 2u);
        const auto next = std::find_if(state.monitors.begin(), state.monitors.end(),
                                       [&](const auto& m) { return m.connector != builtIn; });
        const auto* placed = state.logicalMonitorOf(next->connector);
        const auto* panelMonitor = state.logicalMonitorOf(builtIn);
        ASSERT_NE(placed, nullptr);
        ASSERT_NE(panelMonitor, nullptr);
        EXPECT_EQ(placed->x, 0);
        // The new width decides where the built-in monitor goes, 1024 and then 1280, so the two
        // touch without a gap or an overlap.
        EXPECT_EQ(panelMonitor->x, width) << "the built-in monitor is right of ours";
        // The offset is the difference between the two heights, so the check does not depend on
        // where the layout's origin lies.
        EXPECT_EQ(placed->y - panelMonitor->y, 100);
        // Gone before the next round, which expects two monitors and takes the one that is not
        // built in for the new one.
        display.reset();
        ASSERT_TRUE(eventually([] { return currentState().monitors.size() == 1; }));
    }
}

} // namespace
} // namespace orvane::sender::mutter

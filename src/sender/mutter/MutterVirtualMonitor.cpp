/*
 * Runs one virtual monitor of mutter from creation to its end. The constructor opens a screen-cast
 * session and waits for its PipeWire node, applySettings() connects a stream of the wanted size,
 * waits for the new monitor to appear and places it, and from then on frame() passes pictures to
 * the attached consumer. State that changes is handled on the loop's thread: methods called from
 * elsewhere hop there with call(), and callbacks already run there. ended_ and released_ mark the
 * two ways out, and the callbacks do nothing more once either is set.
 */
#include "sender/mutter/MutterVirtualMonitor.h"

#include "platform/CancellationError.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/TaskCancellation.h"
#include "sender/mutter/BusReply.h"
#include "sender/mutter/DisplayConfig.h"
#include "sender/mutter/FrameConsumer.h"
#include "sender/mutter/MonitorRegistry.h"
#include "sender/mutter/MutterLoop.h"
#include "sender/mutter/ScreenCastSession.h"
#include "sender/pipewire/PipeWireSocket.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace orvane::sender::mutter {

namespace {

// mutter announces the stream right after Start, and makes the monitor once the format is agreed
// on; both take well under a second, unless the machine is busy.
constexpr int nodeLooks = 50;
// Together with nodeLooks this gives mutter about 5 s: 50 looks with 49 pauses of 100 ms between
// them.
constexpr auto nodeLookInterval = std::chrono::milliseconds(100);
constexpr int monitorLooks = 100;
// How long mutter and PipeWire must stay after mutter closed a session for the close to count as
// the desktop's stop: mutter quitting leaves the bus, PipeWire quitting its socket, well within it.
constexpr int closeVerdictLooks = 16;
// 16 looks have 15 pauses between them, so a verdict for the desktop takes at least 1.5 s, spent
// on the loop's thread.
constexpr auto closeVerdictInterval = std::chrono::milliseconds(100);
// How long a stream that went in good order waits for its session's Closed.
constexpr int closedLooks = 60;
// 60 looks with 59 pauses of 50 ms come to just under 3 s, plus the time of the round trips.
constexpr auto closedLookInterval = std::chrono::milliseconds(50);
constexpr auto monitorLookInterval = std::chrono::milliseconds(50);

// Text beyond 511 characters is cut off, not written past the buffer. The values go to a C
// variadic function, so strings must be passed as c_str() and the types must match the format.
std::string formatted(const char* format, auto... values) {
    char line[512];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

// A round trip to mutter: everything it sent before its answer has arrived by then.
bool mutterAnswers(sd_bus* bus) {
    sd_bus_message* ping = nullptr;
    if (sd_bus_message_new_method_call(bus, &ping, ScreenCastSession::service, "/org/gnome/Mutter/ScreenCast",
                                       "org.freedesktop.DBus.Peer", "Ping") < 0) {
        return false;
    }
    // Given for this call alone, so that a mutter that hangs holds up the loop's thread for about
    // a second. An error reply counts as no answer too, since sd_bus_call() returns a negative
    // number for it.
    constexpr std::uint64_t timeoutMicroseconds = 1'000'000;
    const int r = sd_bus_call(bus, ping, timeoutMicroseconds, nullptr, nullptr);
    sd_bus_message_unref(ping);
    return r >= 0;
}

// Scales of 2 and 3 pass, 1 and 1.5 don't. The tolerance lets a value such as 2.0000001, off by
// rounding, still count as 2.
bool wholeScale(double scale) {
    return scale >= 2 && std::fabs(scale - std::round(scale)) < 1e-6;
}

} // namespace

MutterVirtualMonitor::MutterVirtualMonitor(std::shared_ptr<MutterLoop> loop,
                                           std::shared_ptr<MonitorRegistry> registry,
                                           const VirtualDisplayDescriptor& descriptor,
                                           std::shared_ptr<platform::TaskCancellation> cancellation,
                                           std::shared_ptr<PlacementMemory> placements)
    : loop_(std::move(loop))
    , registry_(std::move(registry))
    , cancellation_(std::move(cancellation))
    , placements_(std::move(placements))
    , descriptor_(descriptor) {
    // The session and the signal match both use the bus, so they are made on the loop's thread.
    // The constructor waits for it and gets its exceptions.
    loop_->call([this] {
        session_ =
            std::make_unique<ScreenCastSession>(loop_->bus(), [this](const std::string& reason, bool closed) {
                ended(reason, closed && closedByTheDesktop() ? DisplayTermination::stoppedByDesktop
                                                             : DisplayTermination::failed);
            });
        // Once the session is there: a refused one throws above, leaving nothing to release.
        if (placements_) {
            // Not fatal: without it, the monitor goes right of the others each time.
            sd_bus_match_signal(loop_->bus(), &monitorsChanged_, DisplayConfig::service,
                                "/org/gnome/Mutter/DisplayConfig", DisplayConfig::service, "MonitorsChanged",
                                &MutterVirtualMonitor::onMonitorsChanged, this);
        }
    });
    try {
        // Each look is a separate call(), and the pause is spent on the calling thread. That
        // leaves the loop free in between to take in the message that announces the node.
        for (int look = 0;; ++look) {
            const auto node = loop_->call([this]() -> std::optional<std::uint32_t> {
                if (session_->ended()) {
                    throw platform::Error("mutter ended the screen-cast session before it started");
                }
                return session_->nodeID();
            });
            if (node) {
                nodeID_ = *node;
                break;
            }
            if (look == nodeLooks - 1) {
                throw platform::Error("mutter announced no PipeWire stream for the virtual monitor");
            }
            sleep(nodeLookInterval);
        }
    } catch (...) {
        // When a constructor throws, the destructor doesn't run, so what it would release is
        // released here. A match left in place would later call onMonitorsChanged() with a pointer
        // to a monitor that no longer exists.
        loop_->call([this] {
            monitorsChanged_ = sd_bus_slot_unref(monitorsChanged_);
            session_.reset();
        });
        throw;
    }
    // Comes last, when the session and the node are there, so that a lookup by display ID doesn't
    // find a half-made monitor.
    registry_->add(this);
    platform::Log::info(platform::LogCategory::display,
                        formatted("Virtual display \"%s\" is a virtual monitor of mutter, PipeWire node %u",
                                  descriptor_.name.c_str(), nodeID_));
}

MutterVirtualMonitor::~MutterVirtualMonitor() {
    // Leaves the registry first, so that no new lookup finds the monitor while it is being taken
    // apart.
    registry_->remove(this);
    loop_->call([this] {
        // Set ahead of the rest, so that whatever the teardown sets off in ended(),
        // streamRemoved() or monitorsChanged() returns at once and isn't reported as a failure.
        released_ = true;
        monitorsChanged_ = sd_bus_slot_unref(monitorsChanged_);
        auto consumer = consumer_.lock();
        // Cleared before the consumer is told, so that it is no longer attached while it handles
        // the end.
        consumer_.reset();
        latest_.reset();
        if (consumer) {
            consumer->ended("The virtual display was released");
        }
        // Goes before the session that provides its node, the reverse of the order in which the
        // two were made.
        stream_.reset();
        session_.reset();
    });
}

void MutterVirtualMonitor::sleep(std::chrono::milliseconds duration) {
    if (cancellation_) {
        cancellation_->sleep(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

DisplayConnection MutterVirtualMonitor::connection() const {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset.
    return DisplayConnection{wayland && *wayland ? wayland : "wayland-0", {}};
}

// Shapes the monitor at the descriptor's largest size and the highest refresh rate among the
// modes; the first mode matters for the scale alone. Returns false for an empty list or a
// platform::Error, which is logged, while a cancellation is passed on.
bool MutterVirtualMonitor::applySettings(const VirtualDisplaySettings& settings) {
    if (settings.modes.empty()) {
        return false;
    }
    double rate = 0;
    for (const auto& mode : settings.modes) {
        rate = std::max(rate, mode.refreshRate);
    }
    const int width = static_cast<int>(descriptor_.maxPixelsWide);
    const int height = static_cast<int>(descriptor_.maxPixelsHigh);
    const auto& first = settings.modes.front();
    // A descriptor 3840 pixels wide whose first mode is 1920 wide gives a scale of 2 with hiDPI,
    // and 1 without it. The check for a positive width keeps the division from having a zero
    // divisor.
    const double scale = settings.hiDPI && first.width > 0 ? static_cast<double>(width) / first.width : 1.0;
    try {
        loop_->call([&] {
            if (ended_) {
                throw platform::Error("mutter ended the virtual monitor before it was shaped");
            }
            // Notes the connectors that exist before the stream connects. Connecting is what makes
            // mutter add the monitor, so a name that isn't in this list later must be a new one.
            connectorsBefore_.clear();
            for (const auto& m : DisplayConfig::currentState(loop_->bus()).monitors) {
                connectorsBefore_.push_back(m.connector);
            }
            // Dropped before the new one is built; assigning over it would keep both streams
            // connected to the node for a moment.
            stream_.reset();
            stream_ = std::make_unique<MonitorStream>(
                *loop_, nodeID_, width, height, static_cast<int>(std::lround(rate)),
                [this](MonitorStream::Frame f) { frame(std::move(f)); },
                [this](const std::string& reason, bool removed) {
                    // A removed stream may be the first sign that the desktop stopped the session,
                    // so streamRemoved() looks for the cause first. Other stream errors are
                    // failures right away.
                    if (removed) {
                        streamRemoved(reason);
                    } else {
                        ended(reason, DisplayTermination::failed);
                    }
                });
        });
        std::string modeID;
        for (int look = 0;; ++look) {
            modeID = loop_->call([&]() -> std::string {
                if (ended_) {
                    throw platform::Error("mutter ended the virtual monitor before it appeared");
                }
                for (const auto& m : DisplayConfig::currentState(loop_->bus()).monitors) {
                    // A new connector alone isn't enough: another monitor may be plugged in during
                    // the wait. It must also run at exactly the size asked for, and a monitor
                    // without a current mode is passed over.
                    const auto* mode = m.currentMode();
                    if (std::find(connectorsBefore_.begin(), connectorsBefore_.end(), m.connector) ==
                            connectorsBefore_.end() &&
                        mode && mode->width == width && mode->height == height) {
                        // From here on shareable() says yes and the mode methods have a monitor to
                        // look up, even before it is placed.
                        connector_ = m.connector;
                        return mode->id;
                    }
                }
                return {};
            });
            if (!modeID.empty()) {
                break;
            }
            if (look == monitorLooks - 1) {
                throw platform::Error(
                    formatted("mutter made no monitor of %d×%d within %d ms", width, height,
                              monitorLooks * static_cast<int>(monitorLookInterval.count())));
            }
            sleep(monitorLookInterval);
        }
        // The monitor exists by now, so a failure to place it, which place() logs, doesn't make
        // the settings fail; it stays where mutter put it.
        place(scale, modeID);
        return true;
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const platform::Error& error) {
        platform::Log::error(platform::LogCategory::display,
                             std::string("Could not make mutter's virtual monitor: ") + error.what());
        return false;
    }
}

// Applies a layout with the monitor in the given mode and near the given scale, at the remembered
// place if mutter accepts it, else right of the others. Called on the loop's thread, as attach()
// does, it runs at once; from other threads it waits.
bool MutterVirtualMonitor::place(double scale, const std::string& modeID, bool log) {
    std::string failure;
    const bool placed = loop_->call([&] {
        // A configuration is made from a state; when the state changed in between, try once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                // Read afresh in each attempt, as the serial that goes with the layout must belong
                // to the current state.
                const MonitorLayout state = DisplayConfig::currentState(loop_->bus());
                const auto* monitor = state.monitor(connector_);
                // A missing monitor or mode returns from the whole job: a second attempt is for
                // errors that were thrown.
                if (!monitor) {
                    failure = "the monitor " + connector_ + " is gone";
                    return false;
                }
                const auto mode =
                    std::find_if(monitor->modes.begin(), monitor->modes.end(),
                                 [&](const MonitorLayout::MonitorMode& m) { return m.id == modeID; });
                if (mode == monitor->modes.end()) {
                    failure = "the monitor " + connector_ + " has no mode " + modeID;
                    return false;
                }
                const double chosen = MonitorLayout::nearestScale(*mode, scale);
                auto configs = state.placedRightOfOthers(connector_, modeID, chosen);
                // Where the user put the last one, if mutter takes it (another monitor may be in the way).
                bool remembered = false;
                if (placements_ && placements_->placement) {
                    if (auto beside =
                            state.placedBeside(connector_, modeID, chosen, *placements_->placement)) {
                        // Has its own handler so that a refused place doesn't use up an attempt;
                        // the layout right of the others is then applied in the same pass.
                        try {
                            DisplayConfig::applyTemporarily(loop_->bus(), state.serial, *beside);
                            configs = std::move(beside);
                            remembered = true;
                        } catch (const platform::Error& error) {
                            platform::Log::error(platform::LogCategory::display,
                                                 "mutter refused the virtual monitor's remembered place (" +
                                                     placements_->placement->description() +
                                                     "): " + error.what());
                        }
                    }
                }
                if (!remembered) {
                    DisplayConfig::applyTemporarily(loop_->bus(), state.serial, *configs);
                }
                // Keeps the scale asked for, not the chosen one, so that attach() can repeat this
                // call with the same arguments and arrive at the same arrangement.
                placedScale_ = scale;
                placedModeID_ = modeID;
                if (!log) {
                    return true;
                }
                // Relies on this monitor's entry being the last one in the layout.
                const auto& ours = configs->back();
                platform::Log::info(platform::LogCategory::display,
                                    formatted("mutter's monitor %s: %d×%d px, %.0f Hz, scale %g, at (%d, %d)",
                                              connector_.c_str(), mode->width, mode->height,
                                              mode->refreshRate, chosen, ours.x, ours.y));
                return true;
            } catch (const platform::Error& error) {
                // Overwritten by the second attempt, so the log names the last error.
                failure = error.what();
            }
        }
        return false;
    });
    if (!placed) {
        platform::Log::error(platform::LogCategory::display,
                             "Could not place mutter's virtual monitor: " + failure);
    }
    return placed;
}

std::vector<DisplayMode> MutterVirtualMonitor::modes() {
    return loop_->call([this] {
        std::vector<DisplayMode> modes;
        if (connector_.empty() || ended_) {
            return modes;
        }
        const MonitorLayout state = DisplayConfig::currentState(loop_->bus());
        const auto* monitor = state.monitor(connector_);
        if (!monitor) {
            return modes;
        }
        for (const auto& m : monitor->modes) {
            // Each mode is listed at full size first, then once more for each whole scale it
            // supports. 3840×2160 with scales 1, 1.5 and 2 gives 3840×2160 and 1920×1080, both
            // with 3840×2160 pixels.
            modes.push_back(DisplayMode{m.width, m.height, m.width, m.height, m.refreshRate, true});
            for (double scale : m.supportedScales) {
                const auto s = static_cast<int>(std::lround(scale));
                // wholeScale() must be tested first: it guarantees that s is at least 2, while a
                // scale below 0.5 would round to 0 and make the remainder undefined. The
                // remainders rule out sizes that aren't whole numbers, such as 1366 / 4.
                if (wholeScale(scale) && m.width % s == 0 && m.height % s == 0) {
                    modes.push_back(
                        DisplayMode{m.width / s, m.height / s, m.width, m.height, m.refreshRate, true});
                }
            }
        }
        return modes;
    });
}

std::optional<DisplayMode> MutterVirtualMonitor::currentMode() {
    return loop_->call([this]() -> std::optional<DisplayMode> {
        if (connector_.empty() || ended_) {
            return std::nullopt;
        }
        const MonitorLayout state = DisplayConfig::currentState(loop_->bus());
        const auto* monitor = state.monitor(connector_);
        const auto* logical = state.logicalMonitorOf(connector_);
        const auto* mode = monitor ? monitor->currentMode() : nullptr;
        // Written as a negation so that NaN is turned away along with zero and negative scales,
        // before the divisions below.
        if (!mode || !logical || !(logical->scale > 0)) {
            return std::nullopt;
        }
        // Fractional scales are reported here though modes() leaves them out: 3840×2160 at 1.5
        // comes back as 2560×1440.
        return DisplayMode{std::lround(mode->width / logical->scale),
                           std::lround(mode->height / logical->scale),
                           mode->width,
                           mode->height,
                           mode->refreshRate,
                           true};
    });
}

std::int32_t MutterVirtualMonitor::setMode(const DisplayMode& wanted) {
    try {
        const std::string modeID = loop_->call([&]() -> std::string {
            if (connector_.empty() || ended_) {
                return {};
            }
            const MonitorLayout state = DisplayConfig::currentState(loop_->bus());
            const auto* monitor = state.monitor(connector_);
            if (!monitor) {
                return {};
            }
            for (const auto& m : monitor->modes) {
                // The size in pixels must match exactly, the rate to within half a hertz, so a
                // request for 60 finds a mode of 59.94.
                if (m.width == wanted.pixelWidth && m.height == wanted.pixelHeight &&
                    std::fabs(m.refreshRate - wanted.refreshRate) < 0.5) {
                    return m.id;
                }
            }
            return {};
        });
        // The width is the divisor of the scale below. 3840 pixels for a width of 1920 asks for
        // scale 2.
        if (modeID.empty() || wanted.width <= 0) {
            return 1;
        }
        return place(static_cast<double>(wanted.pixelWidth) / static_cast<double>(wanted.width), modeID) ? 0
                                                                                                         : 1;
    } catch (const platform::Error& error) {
        platform::Log::error(platform::LogCategory::display,
                             std::string("Could not set mutter's mode: ") + error.what());
        return 1;
    }
}

bool MutterVirtualMonitor::shareable() {
    return loop_->call([this] { return !connector_.empty() && !ended_; });
}

std::string MutterVirtualMonitor::connector() {
    return loop_->call([this] { return connector_; });
}

// Makes the consumer the monitor's one receiver, replacing an earlier one, and sees to it that a
// picture comes soon. It throws if the monitor has ended, which makes the stream's start() fail.
void MutterVirtualMonitor::attach(std::weak_ptr<FrameConsumer> consumer) {
    loop_->call([&] {
        if (ended_) {
            throw platform::Error("mutter ended the virtual monitor");
        }
        consumer_ = consumer;
        // A picture already at hand is passed on at once, marked as first so that the consumer
        // treats all of it as new. On an idle desktop the next one could be long in coming.
        if (auto c = consumer_.lock(); c && latest_) {
            c->frame(*latest_, true);
        } else if (!placedModeID_.empty()) {
            // mutter sends frames only when it paints; when its first frame got lost (it paints
            // before the stream can take it, on a busy machine), applying the same arrangement
            // again makes it paint the monitor once more.
            place(placedScale_, placedModeID_, false);
        }
    });
}

void MutterVirtualMonitor::detach(const FrameConsumer* consumer) {
    loop_->call([&] {
        auto current = consumer_.lock();
        // A consumer that is still alive and isn't the caller stays attached, so a late stop of an
        // old stream doesn't cut off the one that replaced it.
        if (!current || current.get() == consumer) {
            consumer_.reset();
        }
    });
}

bool MutterVirtualMonitor::closedByTheDesktop() {
    // mutter closes a session of ours when the shell's screen-sharing indicator stops it, but also
    // when PipeWire fails under it and when mutter itself is quitting; both close the session
    // first and go a moment later. Only after the desktop's stop do both stay.
    sd_bus* bus = loop_->bus();
    // The looks must all succeed; one failure answers no immediately. It therefore takes the full
    // wait to credit the desktop, but often much less to find a failure.
    for (int look = 0; look < closeVerdictLooks; ++look) {
        if (look > 0) {
            std::this_thread::sleep_for(closeVerdictInterval);
        }
        if (!pipewire::pipewireProblem().empty()) {
            return false;
        }
        BusReply reply;
        int owned = 0;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &reply.error, &reply.message, "s",
                               ScreenCastSession::service) < 0 ||
            sd_bus_message_read(reply.message, "b", &owned) < 0 || !owned) {
            return false;
        }
        // A quitting mutter still holds its name while it tears down, but no longer answers.
        if (!mutterAnswers(bus)) {
            return false;
        }
    }
    return true;
}

int MutterVirtualMonitor::onMonitorsChanged(sd_bus_message*, void* data, sd_bus_error*) {
    // data is the pointer given when the match was made. It stays valid because the slot is
    // released on this same thread before the monitor goes away.
    static_cast<MutterVirtualMonitor*>(data)->monitorsChanged();
    // Zero tells sd-bus that the message may go on to other handlers.
    return 0;
}

void MutterVirtualMonitor::monitorsChanged() {
    // Only once placed: before that, the place is mutter's first choice, not the user's.
    if (!placements_ || ended_ || released_ || placedModeID_.empty()) {
        return;
    }
    try {
        const auto placement = DisplayConfig::currentState(loop_->bus()).placementOf(connector_);
        if (placement && placement != placements_->placement) {
            // Shared with the other monitors of the platform, so the next one made is put here by
            // place().
            placements_->placement = placement;
            platform::Log::info(platform::LogCategory::display,
                                "The virtual monitor's place is " + placement->description());
        }
    } catch (const platform::Error& error) {
        // Handled here because the caller is sd-bus, a C library that an exception must not pass
        // through.
        platform::Log::error(platform::LogCategory::display,
                             std::string("Could not read the virtual monitor's place: ") + error.what());
    }
}

void MutterVirtualMonitor::streamRemoved(const std::string& reason) {
    if (ended_ || released_) {
        return;
    }
    // When the desktop stops the session (GNOME Shell's indicator), the stream goes first and the
    // session's Closed follows, a turn or two of mutter's loop later. Wait for it up to 3 s: each
    // round trip to mutter brings what it sent before, and dispatching delivers the Closed.
    sd_bus* bus = loop_->bus();
    for (int look = 0; look < closedLooks && !ended_; ++look) {
        if (look > 0) {
            std::this_thread::sleep_for(closedLookInterval);
        }
        const bool answered = mutterAnswers(bus);
        // Works through the messages that have arrived until none is left. The session's callback
        // may call ended() from in here, which sets ended_ and stops both loops.
        while (!ended_ && sd_bus_process(bus, nullptr) > 0) {
        }
        if (!answered) {
            break; // mutter is not answering: no Closed will come
        }
    }
    // Does nothing if the Closed came during the wait, since ended() has then run with the better
    // reason.
    ended(reason, DisplayTermination::failed);
}

// Reports the end once: the first call decides the reason, and later ones return at the top. Runs
// on the loop's thread.
void MutterVirtualMonitor::ended(const std::string& reason, DisplayTermination why) {
    if (ended_ || released_) {
        return;
    }
    // Set before anyone is told, so that attach() refuses new consumers and frame() drops pictures
    // that still arrive.
    ended_ = true;
    if (why == DisplayTermination::stoppedByDesktop) {
        platform::Log::info(platform::LogCategory::display,
                            "The desktop stopped the virtual monitor: " + reason);
    } else {
        platform::Log::error(platform::LogCategory::display, "mutter ended the virtual monitor: " + reason);
    }
    // Lets go of the last buffer; with ended_ set, no consumer will be given it any more.
    latest_.reset();
    auto consumer = consumer_.lock();
    consumer_.reset();
    if (consumer) {
        consumer->ended(reason);
    }
    // The handler runs on the descriptor's queue, never here: it may well release the display.
    if (descriptor_.terminationHandler && descriptor_.queue) {
        // Copies the handler and the cause instead of capturing this, as the monitor may be gone
        // by the time the job runs.
        descriptor_.queue->async([handler = descriptor_.terminationHandler, why] { handler(why); });
    }
}

void MutterVirtualMonitor::frame(MonitorStream::Frame f) {
    if (ended_) {
        return;
    }
    // Kept even when nobody is attached, so that attach() has a picture to start a new consumer
    // with.
    latest_ = f;
    if (auto consumer = consumer_.lock()) {
        consumer->frame(f, false);
    }
}

} // namespace orvane::sender::mutter

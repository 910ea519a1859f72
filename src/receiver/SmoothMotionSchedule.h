#pragma once

#include "platform/HostClock.h"
#include "receiver/DisplayTicks.h"
#include "receiver/FramePacer.h"
#include "receiver/ReceivedFrame.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvane::receiver {

// The frames submitted and not yet drawn, in order, and when each is due. With Smooth Motion a
// frame is aimed at the glass a fixed margin after its capture (the pacer measures the margin),
// aligned to the panel's refreshes when they are known, and drawn one refresh ahead of that;
// without it every frame is due at once. A plain value: the renderer guards it with its lock.
//
// Capture times come from the peer and can be anything. Every target is computed so that it
// cannot wrap: a frame whose time makes no sense is drawn at once, as a late one.
class SmoothMotionSchedule {
public:
    static constexpr double initialRefreshInterval = 1.0 / 120.0;
    static constexpr std::int64_t floorCeiling = 30'000'000;
    static constexpr std::uint64_t longestHold = 30'000'000;
    static constexpr std::uint64_t dueSlack = 500'000;
    static constexpr std::uint64_t presentLead = 1'000'000;
    // A transit this far below the smallest one held cannot be a real one (the capture clock
    // jumped): such a frame is not measured and not held.
    static constexpr std::uint64_t implausibleLead = 1'000'000'000;

    explicit SmoothMotionSchedule(std::shared_ptr<platform::HostClock> clock);

    void setPacesFrames(bool paces) { pacesFrames_ = paces; }
    bool pacesFrames() const { return pacesFrames_; }
    // Negative values count as 0.
    void setFloorNanos(std::int64_t nanos);
    void setRefreshInterval(double seconds) { refreshInterval_ = seconds; }
    double refreshInterval() const { return refreshInterval_; }
    // The refresh interval in whole nanoseconds.
    std::uint64_t refreshNanos() const;
    void setDisplayTicks(std::shared_ptr<DisplayTicks> ticks) { displayTicks_ = std::move(ticks); }

    void add(ReceivedFrame frame);
    // Every pending frame, in order; none is left.
    std::vector<ReceivedFrame> takeAll();
    std::size_t size() const { return pending_.size(); }
    bool empty() const { return pending_.empty(); }

    // Feeds the pacer, then: none when nothing is pending; 0 when the first frame is due now
    // (always without Smooth Motion); otherwise the host time at which it is due.
    std::optional<std::uint64_t> nextDueTime();
    // Feeds the pacer and takes the frames to draw now: with Smooth Motion those from the front
    // that are due within dueSlack, else all of them.
    std::vector<ReceivedFrame> takeDue();

    // The margin applied above the smallest transit, in nanoseconds.
    std::int64_t margin() const;
    // The host time at which the frame should reach the glass, aligned to the refreshes; none
    // before the pacer has a baseline and for a frame whose time makes no sense. Never later
    // than its receipt plus the margin (and one refresh of the panel when aligned).
    std::optional<std::uint64_t> presentationTarget(const ReceivedFrame& frame, std::uint64_t now) const;
    // When the frame is to be drawn: one refresh before its target, but no later than
    // longestHold after its receipt; 0 for at once.
    std::uint64_t dueTime(const ReceivedFrame& frame, std::uint64_t now) const;

    const FramePacer& pacer() const { return pacer_; }
    platform::HostClock& clock() const { return *clock_; }

private:
    void feedPacer();
    bool implausible(std::int64_t transit) const;

    std::shared_ptr<platform::HostClock> clock_;
    std::vector<ReceivedFrame> pending_;
    // The first fed_ pending frames are in the pacer already: each frame is measured once.
    std::size_t fed_ = 0;
    FramePacer pacer_;
    bool pacesFrames_ = false;
    std::int64_t floorNanos_ = 0;
    double refreshInterval_ = initialRefreshInterval;
    std::shared_ptr<DisplayTicks> displayTicks_;
};

} // namespace orvane::receiver

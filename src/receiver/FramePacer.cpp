#include "receiver/FramePacer.h"

#include "platform/Saturating.h"

#include <algorithm>

namespace orvane::receiver {

FramePacer::FramePacer() {
    received_.reserve(capacity);
    transits_.reserve(capacity);
    scratch_.reserve(capacity);
}

void FramePacer::record(std::uint64_t captureTime, std::uint64_t receivedTime) {
    if (received_.empty()) {
        // The first sample starts the clock of the updates: the first margin is measured 30
        // samples or a quarter of a second later, however large host times are.
        lastUpdate_ = receivedTime;
    } else if (receivedTime > lastReceived_ && receivedTime - lastReceived_ > settleGap) {
        // A long pause in arrivals: adopt the next measured margin outright.
        settled_ = false;
        sinceUpdate_ = samplesPerUpdate;
    }
    lastReceived_ = receivedTime;

    // The two clocks differ by an unknown offset, so a transit may be any value; it wraps
    // instead of overflowing.
    const auto transit = static_cast<std::int64_t>(receivedTime - captureTime);
    if (received_.size() == capacity) {
        received_[next_] = receivedTime;
        transits_[next_] = transit;
        next_ = (next_ + 1) % capacity;
    } else {
        received_.push_back(receivedTime);
        transits_.push_back(transit);
    }
    minimumTransit = std::min(minimumTransit, transit);

    sinceUpdate_ += 1;
    if (sinceUpdate_ >= samplesPerUpdate ||
        platform::Saturating::sub(receivedTime, lastUpdate_) >= updateInterval) {
        update(receivedTime);
    }
}

void FramePacer::update(std::uint64_t now) {
    sinceUpdate_ = 0;
    lastUpdate_ = now;
    if (transits_.empty()) {
        return;
    }
    // An old minimum may have left the ring since the last update.
    minimumTransit = *std::min_element(transits_.begin(), transits_.end());

    scratch_.clear();
    for (std::size_t i = 0; i < transits_.size(); ++i) {
        if (received_[i] >= now || now - received_[i] <= window) {
            scratch_.push_back(transits_[i]);
        }
    }
    if (scratch_.empty()) {
        return;
    }
    std::sort(scratch_.begin(), scratch_.end());
    // Nearest rank of the 99th percentile, in integers: ⌈0.99 × n⌉ − 1.
    const std::size_t n = scratch_.size();
    const std::size_t index = std::min((99 * n + 99) / 100 - 1, n - 1);
    const std::int64_t p = scratch_[index];

    // p is at least the minimum, so the spread fits unsigned even when the two lie far apart.
    const std::uint64_t spread = static_cast<std::uint64_t>(p) - static_cast<std::uint64_t>(minimumTransit);
    std::int64_t target;
    if (spread > static_cast<std::uint64_t>(ceiling - headroom)) {
        target = ceiling;
    } else {
        target = static_cast<std::int64_t>(spread) + headroom;
        // Take a larger margin at once; approach a smaller one by removing three quarters
        // of the excess per update.
        if (settled_ && delay >= target) {
            target = target + (delay - target) / 4;
        }
    }
    delay = target;
    settled_ = true;
}

} // namespace orvane::receiver

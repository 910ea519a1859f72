#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace orvane::receiver {

// Measures the Smooth Motion margin from capture and receipt times. A plain value owned by
// the renderer, which reads minimumTransit, delay and floorNanos under its own lock.
class FramePacer {
public:
    static constexpr std::size_t capacity = 240;
    static constexpr int samplesPerUpdate = 30;
    static constexpr std::uint64_t updateInterval = 250'000'000;
    static constexpr std::uint64_t settleGap = 500'000'000;
    static constexpr std::uint64_t window = 1'000'000'000;
    static constexpr std::int64_t headroom = 500'000;
    static constexpr std::int64_t ceiling = 30'000'000;

    FramePacer();

    void record(std::uint64_t captureTime, std::uint64_t receivedTime);
    void update(std::uint64_t now);

    std::int64_t minimumTransit = std::numeric_limits<std::int64_t>::max();
    std::int64_t delay = ceiling;
    std::int64_t floorNanos = 0;

    bool settled() const { return settled_; }
    std::size_t sampleCount() const { return received_.size(); }

private:
    std::vector<std::uint64_t> received_;
    std::vector<std::int64_t> transits_;
    std::size_t next_ = 0;
    int sinceUpdate_ = 0;
    std::uint64_t lastUpdate_ = 0;
    std::uint64_t lastReceived_ = 0;
    bool settled_ = false;
    std::vector<std::int64_t> scratch_;
};

} // namespace orvane::receiver

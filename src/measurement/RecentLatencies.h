#pragma once

#include <cstddef>
#include <vector>

namespace orvane::measurement {

// A ring of the last 240 samples in milliseconds.
class RecentLatencies {
public:
    static constexpr std::size_t capacity = 240;

    RecentLatencies();
    void add(double value);
    void clear();
    const std::vector<double>& values() const { return values_; }
    std::size_t next() const { return next_; }

private:
    std::vector<double> values_;
    std::size_t next_ = 0;
};

} // namespace orvane::measurement

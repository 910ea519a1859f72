/*
 * Fills up to its capacity, then overwrites the oldest sample.
 */
#include "measurement/RecentLatencies.h"

namespace orvane::measurement {

RecentLatencies::RecentLatencies() {
    values_.reserve(capacity);
}

void RecentLatencies::add(double value) {
    if (values_.size() < capacity) {
        values_.push_back(value);
    } else {
        values_[next_] = value;
    }
    // While filling, next_ equals the size; the 240th sample wraps it to 0, where the oldest one
    // sits.
    next_ = (next_ + 1) % capacity;
}

void RecentLatencies::clear() {
    values_.clear();
    next_ = 0;
}

} // namespace orvane::measurement

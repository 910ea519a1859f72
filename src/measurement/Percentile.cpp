/*
 * Looks up a percentile without interpolating, so the result is one of the samples.
 */
#include "measurement/Percentile.h"

#include <algorithm>
#include <cmath>

namespace orvane::measurement {

double percentile(std::span<const double> sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    const auto count = static_cast<std::ptrdiff_t>(sorted.size());
    const auto rank = static_cast<std::ptrdiff_t>(std::ceil(p * static_cast<double>(count)));
    // For 240 values, p = 0.99 gives rank 238 and index 237; p = 0 gives rank 0, raised to index
    // 0.
    const auto index = std::clamp<std::ptrdiff_t>(rank - 1, 0, count - 1);
    return sorted[static_cast<std::size_t>(index)];
}

} // namespace orvane::measurement

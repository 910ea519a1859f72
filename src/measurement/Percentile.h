#pragma once

#include <span>

namespace orvane::measurement {

// Nearest rank on values sorted ascending: index ⌈p × n⌉ − 1, clamped; 0 for no values.
double percentile(std::span<const double> sorted, double p);

} // namespace orvane::measurement

#pragma once

#include <string>

namespace orvane::ui {

// One label/value row of the statistics.
struct StatRow {
    std::string label;
    std::string value;

    bool operator==(const StatRow&) const = default;
};

} // namespace orvane::ui

#pragma once

#include "link/Messages.h"
#include "measurement/ReceiverSnapshot.h"

#include <cstdint>

namespace orvane::measurement {

// The receiver's figures as it reports them to the sender once a second. Durations go out
// in whole micro- or milliseconds (rounded half away from zero), and every field is clamped to
// what a u32 holds, negative values to 0.
class ReceiverReports {
public:
    static link::DisplayReportMessage displayReport(const ReceiverSnapshot& snapshot);
    static link::PaceReportMessage paceReport(const ReceiverSnapshot& snapshot);

    // A count clamped to 0…4294967295.
    static std::uint32_t count(std::int64_t value);
};

} // namespace orvane::measurement

#pragma once

#include "measurement/SenderSnapshot.h"

#include <vector>

namespace orvane::ui {

class InfoRow;
class InfoSection;

// The seven statistics rows of a snapshot, added to an enclosing InfoSection (which separates
// them like any other rows).
class SenderStatsView {
public:
    explicit SenderStatsView(InfoSection& section);

    void setStats(const measurement::SenderSnapshot& stats);
    const std::vector<InfoRow*>& rows() const { return rows_; }

private:
    std::vector<InfoRow*> rows_;
};

} // namespace orvane::ui

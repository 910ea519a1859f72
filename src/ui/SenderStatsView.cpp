/*
 * Builds one InfoRow for each row senderRows yields for an empty snapshot, then refreshes only
 * their values.
 */
#include "ui/SenderStatsView.h"

#include "ui/InfoRow.h"
#include "ui/InfoSection.h"
#include "ui/ValueFormat.h"

namespace orvane::ui {

SenderStatsView::SenderStatsView(InfoSection& section) {
    for (const StatRow& row : ValueFormat::senderRows({})) {
        auto* info = new InfoRow(QString::fromStdString(row.label), QString::fromStdString(row.value));
        section.addRow(info);
        rows_.push_back(info);
    }
}

void SenderStatsView::setStats(const measurement::SenderSnapshot& stats) {
    const auto rows = ValueFormat::senderRows(stats);
    // Rows pair by position, so senderRows must keep one order for any snapshot; extra entries on
    // either side are skipped.
    for (std::size_t i = 0; i < rows.size() && i < rows_.size(); ++i) {
        rows_[i]->setValue(QString::fromStdString(rows[i].value));
    }
}

} // namespace orvane::ui

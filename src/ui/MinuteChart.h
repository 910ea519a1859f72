#pragma once

#include "measurement/SenderSnapshot.h"
#include "ui/LatencyGeometry.h"

#include <QWidget>
#include <vector>

namespace orvane::ui {

// The last minute of latency: per second, the parts stacked as smooth filled areas (display at
// the bottom, then Smooth Motion, then capture and cable), with a dashed line at each refresh.
class MinuteChart : public QWidget {
    Q_OBJECT
public:
    explicit MinuteChart(QWidget* parent = nullptr);

    void setHistory(std::vector<measurement::SenderSnapshot> history, double frameBudget);
    LatencyGeometry::ChartScale scale() const { return LatencyGeometry::chartScale(history_, frameBudget_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<measurement::SenderSnapshot> history_;
    double frameBudget_ = 1000.0 / 120;
};

} // namespace orvane::ui

#pragma once

#include "measurement/SenderSnapshot.h"

#include <QLabel>
#include <QWidget>
#include <vector>

namespace orvane::ui {

class LegendSwatch;
class MinuteChart;
class RollingNumber;
class SplitBar;

// The capture-to-glass panel: the recent latency as a big number coloured by how many refreshes
// it takes, its split into parts, and the last minute as a chart with a legend.
class LatencyBreakdown : public QWidget {
    Q_OBJECT
public:
    explicit LatencyBreakdown(QWidget* parent = nullptr);

    // `history` oldest first, at most a minute of it.
    void setData(const measurement::SenderSnapshot& stats, std::vector<measurement::SenderSnapshot> history,
                 int refreshRate);

    QString number() const;
    QColor numberColor() const;
    QString refreshesText() const { return refreshes_->isHidden() ? QString() : refreshes_->text(); }
    QString p99Text() const { return p99_->isHidden() ? QString() : p99_->text(); }
    SplitBar* splitBar() const { return splitBar_; }
    MinuteChart* chart() const { return chart_; }
    // The legend's labels in their order, shown ones only.
    QStringList legend() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RollingNumber* number_;
    QLabel* refreshes_;
    QLabel* p99_;
    SplitBar* splitBar_;
    MinuteChart* chart_;
    std::vector<LegendSwatch*> legend_;
    LegendSwatch* smoothMotionSwatch_;
};

} // namespace orvane::ui

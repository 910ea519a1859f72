#pragma once

#include "ui/LatencyGeometry.h"
#include "ui/TripParts.h"

#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace orvane::ui {

// The latency split into its parts: a bar whose segments are the parts, marked at each refresh,
// and a caption row naming each part with its value.
class SplitBar : public QWidget {
    Q_OBJECT
public:
    explicit SplitBar(QWidget* parent = nullptr);

    void setParts(const TripParts& parts, double frameBudget);
    // The bar's geometry at its current width.
    LatencyGeometry::Bar bar() const;
    // The captions shown, each "label value" (or the waiting note on its own).
    QStringList captions() const;

private:
    class Strip;
    class Caption;

    TripParts parts_;
    double frameBudget_ = 1000.0 / 120;
    Strip* strip_;
    Caption* captureAndCable_;
    Caption* smoothMotion_;
    Caption* display_;
    QLabel* waiting_;
};

} // namespace orvane::ui

#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

namespace orvane::ui {

// One entry of the chart's legend: a dashed line or a rounded square in the series' colour,
// then its label on one line.
class LegendSwatch : public QWidget {
    Q_OBJECT
public:
    LegendSwatch(const QString& label, QColor color, bool dashed, QWidget* parent = nullptr);

    QString label() const { return label_->text(); }
    bool dashed() const { return dashed_; }

private:
    class Mark;
    QLabel* label_;
    bool dashed_;
};

} // namespace orvane::ui

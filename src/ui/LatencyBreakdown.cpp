/*
 * Lays out the latency panel once and refills it from each snapshot. The constructor builds the
 * header, split bar, legend and chart, then calls setData() so that they start in a consistent
 * state. setData() derives one frame budget from the refresh rate and passes it to the tone, the
 * refresh text, the bar and the chart, so all of them measure against the same refresh. Without a
 * latency, the parts that would have nothing to say are hidden, not cleared.
 */
#include "ui/LatencyBreakdown.h"

#include "ui/LatencyGeometry.h"
#include "ui/LegendSwatch.h"
#include "ui/MinuteChart.h"
#include "ui/RollingNumber.h"
#include "ui/SplitBar.h"
#include "ui/Style.h"
#include "ui/ValueFormat.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace orvane::ui {

namespace {
QFont heading() {
    QFont font = Style::caption();
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    return font;
}
} // namespace

LatencyBreakdown::LatencyBreakdown(QWidget* parent)
    : QWidget(parent)
    , refreshes_(Style::label(QString(), Style::tabular(Style::callout())))
    , p99_(Style::label(QString(), Style::tabular(Style::caption()), true))
    , splitBar_(new SplitBar)
    , chart_(new MinuteChart) {
    QFont big = Style::body();
    big.setPixelSize(40);
    big.setWeight(QFont::DemiBold);
    number_ = new RollingNumber(Style::tabular(big));
    number_->setText("—");
    QFont msFont = Style::body();
    msFont.setPixelSize(17);
    msFont.setWeight(QFont::Medium);
    auto* ms = Style::label("ms", msFont, true);

    auto* numberRow = new QHBoxLayout;
    numberRow->setSpacing(3);
    numberRow->addWidget(number_, 0, Qt::AlignBottom);
    numberRow->addWidget(ms, 0, Qt::AlignBottom);

    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    auto* title = Style::label("CAPTURE → ON GLASS", heading(), true);
    // The labels differ in width, so the text is aligned inside each label and each label inside
    // the column.
    for (QLabel* label : {title, refreshes_, p99_}) {
        label->setAlignment(Qt::AlignRight);
        right->addWidget(label, 0, Qt::AlignRight);
    }

    auto* header = new QHBoxLayout;
    header->addLayout(numberRow);
    header->addStretch(1);
    header->addLayout(right);
    header->setAlignment(numberRow, Qt::AlignBottom);
    header->setAlignment(right, Qt::AlignBottom);

    auto* legendRow = new QHBoxLayout;
    legendRow->setSpacing(10);
    auto* lastMinute = Style::label("LAST MINUTE", heading(), true);
    lastMinute->setWordWrap(false);
    legendRow->addWidget(lastMinute);
    legendRow->addStretch(1);
    // Kept apart from the list as well, because setData() shows and hides this entry alone.
    smoothMotionSwatch_ = new LegendSwatch("Smooth Motion", Style::purple(), false);
    legend_ = {new LegendSwatch("Capture + cable", Style::teal(), false), smoothMotionSwatch_,
               new LegendSwatch("Display laptop", Style::indigo(), false),
               new LegendSwatch("Refreshes", Style::secondaryText(), true)};
    for (LegendSwatch* swatch : legend_) {
        legendRow->addWidget(swatch);
    }

    auto* chartStack = new QVBoxLayout;
    chartStack->setSpacing(8);
    chartStack->addLayout(legendRow);
    chartStack->addWidget(chart_);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(16);
    stack->addLayout(header);
    stack->addWidget(splitBar_);
    stack->addLayout(chartStack);

    // Fills the panel from an empty snapshot before real data comes. The rate only sets the budget
    // here: 1000 / 120 is about 8.33 ms.
    setData({}, {}, 120);
}

void LatencyBreakdown::setData(const measurement::SenderSnapshot& stats,
                               std::vector<measurement::SenderSnapshot> history, int refreshRate) {
    // At 120 Hz a refresh lasts about 8.33 ms, so a latency of 25 ms spans three.
    const double budget = LatencyGeometry::frameBudget(refreshRate);
    const double latency = stats.recentLatency;
    // Zero or less means no latency yet. The big number stays in view then, while the refreshes,
    // the p99 and the split bar go.
    const bool known = latency > 0;
    number_->setText(QString::fromStdString(ValueFormat::latencyNumber(latency)));
    number_->setColor(Style::toneColor(LatencyGeometry::latencyTone(stats, budget)));
    refreshes_->setText(QString::fromStdString(ValueFormat::refreshes(latency, budget, refreshRate)));
    p99_->setText(QString::fromStdString(ValueFormat::p99(stats.recentLatencyP99)));
    // The texts above are set even when hidden; refreshesText() and p99Text() go by the hidden
    // flag and return an empty string.
    refreshes_->setVisible(known);
    p99_->setVisible(known);
    splitBar_->setParts(LatencyGeometry::tripParts(stats), budget);
    splitBar_->setVisible(known);
    // Must come before the chart's call, which moves the history away and leaves nothing here to
    // look through.
    smoothMotionSwatch_->setVisible(LatencyGeometry::showsSmoothMotion(stats, history));
    chart_->setHistory(std::move(history), budget);
}

QString LatencyBreakdown::number() const {
    return number_->text();
}

QColor LatencyBreakdown::numberColor() const {
    return number_->color();
}

QStringList LatencyBreakdown::legend() const {
    QStringList labels;
    for (const LegendSwatch* swatch : legend_) {
        // Tests the swatch's own flag, not whether it is on screen, so the list is right before
        // the panel is first shown.
        if (!swatch->isHidden()) {
            labels << swatch->label();
        }
    }
    return labels;
}

void LatencyBreakdown::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Style::tint(0.45 * 1.6));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

} // namespace orvane::ui

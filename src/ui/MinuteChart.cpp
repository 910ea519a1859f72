/*
 * Draws up to a minute of latency as three stacked areas, with dashed refresh lines on top.
 * setHistory() only stores the data and asks for a repaint; paintEvent() does the rest. It cuts
 * the history into runs without gaps, turns each entry's parts into cumulative heights, and fills
 * one closed path per run and layer. The scale comes from scale(), and both areas and lines are
 * placed through the same yOf().
 */
#include "ui/MinuteChart.h"

#include "ui/Style.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <array>

namespace orvane::ui {

MinuteChart::MinuteChart(QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(64);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MinuteChart::setHistory(std::vector<measurement::SenderSnapshot> history, double frameBudget) {
    history_ = std::move(history);
    frameBudget_ = frameBudget;
    update();
}

namespace {

// A smooth curve through points whose x grows: cubic segments with their control points at the
// horizontal middle, so the curve never overshoots between two seconds.
void curveThrough(QPainterPath& path, const std::vector<QPointF>& points, bool startNew) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == 0) {
            if (startNew) {
                path.moveTo(points[0]);
            } else {
                path.lineTo(points[0]);
            }
            continue;
        }
        const QPointF& a = points[i - 1];
        const QPointF& b = points[i];
        // From (0, 50) to (10, 20) the control points are (5, 50) and (5, 20): the curve leaves
        // and arrives level. This works for falling x too, as the reversed lower edge needs.
        const qreal mid = (a.x() + b.x()) / 2;
        path.cubicTo(QPointF(mid, a.y()), QPointF(mid, b.y()), b);
    }
}

} // namespace

void MinuteChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto chart = scale();
    const qreal w = width();
    const qreal h = height();
    // Sixty seconds make 59 steps: at a width of 590, second 0 is at 0 and second 59 at 590, the
    // right edge.
    auto xOf = [&](int second) { return w * second / (LatencyGeometry::chartSeconds - 1); };
    // Larger values are cut at the top edge. With a height of 64 and a top of 20 ms, 5 ms lies at
    // 48, and 30 ms at 0.
    auto yOf = [&](double ms) { return h - h * std::min(ms, chart.top) / chart.top; };

    // Runs of consecutive seconds that have a latency; a second without one breaks the areas.
    using Stack = std::array<double, 3>; // cumulative tops: display, + Smooth Motion, + capture and cable
    // Starts with one empty run so that back() is valid from the first entry.
    std::vector<std::vector<std::pair<int, Stack>>> runs(1);
    for (std::size_t i = 0; i < history_.size(); ++i) {
        const auto& s = history_[i];
        if (!(s.recentLatency > 0)) {
            // Opens a new run only after a filled one, so a long gap leaves a single empty run;
            // one left at the end is skipped when drawing.
            if (!runs.back().empty()) {
                runs.emplace_back();
            }
            continue;
        }
        const TripParts parts = LatencyGeometry::tripParts(s);
        const double display = parts.display;
        // Parts of 4, 2 and 6 ms give tops of 4, 6 and 12, so the layers fill 0 to 4, 4 to 6 and 6
        // to 12.
        const double smooth = display + parts.smoothMotion;
        runs.back().push_back({LatencyGeometry::chartSecond(i, history_.size()),
                               Stack{display, smooth, smooth + parts.captureAndCable}});
    }

    // Same order as the tops in Stack, since one index picks both the height and the colour.
    const std::array<LatencyGeometry::Part, 3> layers{LatencyGeometry::Part::display,
                                                      LatencyGeometry::Part::smoothMotion,
                                                      LatencyGeometry::Part::captureAndCable};
    for (const auto& run : runs) {
        if (run.empty()) {
            continue;
        }
        for (std::size_t layer = 0; layer < layers.size(); ++layer) {
            std::vector<QPointF> upper;
            std::vector<QPointF> lower;
            for (const auto& [second, stack] : run) {
                upper.emplace_back(xOf(second), yOf(stack[layer]));
                lower.emplace_back(xOf(second), yOf(layer == 0 ? 0 : stack[layer - 1]));
            }
            if (run.size() == 1) { // a lone second shows as a sliver, inside the chart at its right end
                const qreal sliver = run[0].first == LatencyGeometry::chartSeconds - 1 ? -1.5 : 1.5;
                upper.emplace_back(upper[0].x() + sliver, upper[0].y());
                lower.emplace_back(lower[0].x() + sliver, lower[0].y());
            }
            // The path runs right along the top edge and back left along the bottom; unreversed,
            // it would cross itself.
            std::reverse(lower.begin(), lower.end());
            QPainterPath area;
            curveThrough(area, upper, true);
            curveThrough(area, lower, false);
            area.closeSubpath();
            const QColor color = Style::partColor(layers[layer]);
            // Spans the whole chart, not the area, so the fade at a given height is the same for
            // each run and layer.
            QLinearGradient fill(0, 0, 0, h);
            QColor top = color;
            QColor bottom = color;
            bottom.setAlphaF(color.alphaF() * 0.55f);
            fill.setColorAt(0, top);
            fill.setColorAt(1, bottom);
            painter.fillPath(area, fill);
        }
    }

    QColor lineColor = Style::secondaryText();
    lineColor.setAlphaF(lineColor.alphaF() * 0.6f);
    QPen dashed(lineColor, 0.75);
    dashed.setDashPattern({2 / 0.75, 4 / 0.75}); // in units of the pen's width
    painter.setPen(dashed);
    // Drawn last, so that the areas do not cover the lines.
    for (double ms : chart.lines) {
        const qreal y = yOf(ms);
        painter.drawLine(QPointF(0, y), QPointF(w, y));
    }
}

} // namespace orvane::ui

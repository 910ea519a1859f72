/*
 * Builds a legend entry as a row: a fixed-size painted mark, then a caption label. The dashed flag
 * goes to the mark, where it picks both size and drawing, and is also kept on the swatch for
 * callers to read.
 */
#include "ui/LegendSwatch.h"

#include "ui/Style.h"

#include <QHBoxLayout>
#include <QPainter>

namespace orvane::ui {

class LegendSwatch::Mark : public QWidget {
public:
    Mark(QColor color, bool dashed)
        : color_(color)
        , dashed_(dashed) {
        if (dashed) {
            setFixedSize(12, 2);
        } else {
            setFixedSize(10, 10);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (dashed_) {
            QPen pen(color_, 1);
            pen.setDashPattern({2, 3});
            painter.setPen(pen);
            // At y 1 the one-pixel line is centred in the 2-pixel-high mark.
            painter.drawLine(QPointF(0, 1), QPointF(width(), 1));
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color_);
            painter.drawRoundedRect(QRectF(rect()), 2, 2);
        }
    }

private:
    QColor color_;
    bool dashed_;
};

LegendSwatch::LegendSwatch(const QString& label, QColor color, bool dashed, QWidget* parent)
    : QWidget(parent)
    , label_(Style::label(label, Style::smallCaption(), true))
    , dashed_(dashed) {
    label_->setWordWrap(false);
    // The fixed horizontal policy holds the label at its size hint, so a tight row can't squeeze
    // the text.
    label_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(new Mark(color, dashed), 0, Qt::AlignVCenter);
    row->addWidget(label_);
}

} // namespace orvane::ui

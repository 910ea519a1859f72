/*
 * Stacks rows in a layout without spacing and paints the panel and dividers beneath them. rows_
 * keeps the order of addRow(), and paintEvent() reads the rows' current geometry, so dividers
 * follow rows that grow or hide.
 */
#include "ui/InfoSection.h"

#include "ui/Style.h"

#include <QPainter>
#include <QPainterPath>

namespace orvane::ui {

InfoSection::InfoSection(QWidget* parent)
    : QWidget(parent)
    , layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(14, 0, 14, 0);
    layout_->setSpacing(0);
}

void InfoSection::setVerticalPadding(int pixels) {
    const QMargins margins = layout_->contentsMargins();
    layout_->setContentsMargins(margins.left(), pixels, margins.right(), pixels);
}

void InfoSection::addRow(QWidget* row) {
    rows_.push_back(row);
    layout_->addWidget(row);
}

std::vector<QWidget*> InfoSection::visibleRows() const {
    std::vector<QWidget*> shown;
    for (QWidget* row : rows_) {
        // Asks for the row's own hidden flag, so the answer also holds before the window is shown.
        if (!row->isHidden()) {
            shown.push_back(row);
        }
    }
    return shown;
}

void InfoSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Style::tint());
    painter.drawRoundedRect(QRectF(rect()), 10, 10);

    QColor divider = palette().color(QPalette::WindowText);
    divider.setAlphaF(0.12f);
    painter.setPen(QPen(divider, 0.5));
    bool first = true;
    for (QWidget* row : visibleRows()) {
        if (!first) {
            // Half the pen's 0.5 width: for a row at 40 the line is centred on 40.25 and covers 40
            // to 40.5, inside the row.
            const qreal y = row->geometry().top() + 0.25;
            painter.drawLine(QPointF(layout_->contentsMargins().left(), y),
                             QPointF(width() - layout_->contentsMargins().right(), y));
        }
        first = false;
    }
}

} // namespace orvane::ui

/*
 * Paints one stored colour as an ellipse filling a fixed square, without a pen so that no outline
 * is drawn.
 */
#include "ui/ColorDot.h"

#include <QPainter>

namespace orvane::ui {

ColorDot::ColorDot(int diameter, QColor color, QWidget* parent)
    : QWidget(parent)
    , color_(color) {
    setFixedSize(diameter, diameter);
}

void ColorDot::setColor(QColor color) {
    // Setting the same colour again schedules no repaint.
    if (color != color_) {
        color_ = color;
        update();
    }
}

void ColorDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(rect()));
}

} // namespace orvane::ui

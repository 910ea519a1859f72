/*
 * Paints an on/off button by its checked and enabled state; QAbstractButton handles the clicks and
 * emits toggled.
 */
#include "ui/Switch.h"

#include "ui/Style.h"

#include <QPainter>

namespace orvane::ui {

Switch::Switch(QWidget* parent)
    : QAbstractButton(parent) {
    // Without this a click would not change the state and toggled would not be emitted.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize Switch::sizeHint() const {
    return {36, 20};
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor on = palette().color(QPalette::Highlight);
    QColor off = Style::tint(3.5);
    if (!isEnabled()) {
        on.setAlphaF(0.4f);
        off.setAlphaF(off.alphaF() * 0.5f);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on : off);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // At 36 by 20 the track runs from 1 to 35 and is 18 high, so the knob is 14 wide, at x 19 when
    // on and 3 when off.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(QColor(255, 255, 255, isEnabled() ? 255 : 200));
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

} // namespace orvane::ui

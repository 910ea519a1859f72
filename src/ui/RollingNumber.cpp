/*
 * Animates a text change by sliding old glyphs up and out while new ones rise into place.
 * setText() keeps the old text in `previous_` and starts the roll; each value change of the
 * animation requests a repaint, and paintEvent() works out positions and opacities from the
 * current progress.
 */
#include "ui/RollingNumber.h"

#include <QFontMetricsF>
#include <QPainter>

namespace orvane::ui {

RollingNumber::RollingNumber(QFont font, QWidget* parent)
    : QWidget(parent) {
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    roll_.setStartValue(0.0);
    roll_.setEndValue(1.0);
    roll_.setDuration(500);
    QEasingCurve spring(QEasingCurve::OutBack);
    spring.setOvershoot(0.6); // a lightly damped spring settles with a small overshoot
    roll_.setEasingCurve(spring);
    connect(&roll_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void RollingNumber::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    previous_ = text_;
    text_ = text;
    // The fixed size policy ties the widget to its size hint, so the layout must be told that the
    // hint has changed.
    updateGeometry();
    if (isVisible() && !previous_.isEmpty()) {
        // start() does nothing on a running animation, so it is stopped first to make the roll
        // begin again at 0.
        roll_.stop();
        roll_.start();
    }
    update();
}

void RollingNumber::setColor(QColor color) {
    color_ = color;
    update();
}

QSize RollingNumber::sizeHint() const {
    const QFontMetricsF metrics(font());
    // An empty text is measured as "0" so that the widget keeps some width.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_.isEmpty() ? "0" : text_))) + 1,
                 static_cast<int>(std::ceil(metrics.height())));
}

void RollingNumber::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    const qreal baseline = metrics.ascent();
    const qreal rise = metrics.height() * 0.6;
    const qreal progress = isRolling() ? roll_.currentValue().toReal() : 1.0;

    auto draw = [&](const QString& glyph, qreal x, qreal offset, qreal opacity) {
        QColor c = color_.isValid() ? color_ : palette().color(QPalette::WindowText);
        c.setAlphaF(static_cast<float>(c.alphaF() * std::clamp(opacity, 0.0, 1.0)));
        painter.setPen(c);
        painter.drawText(QPointF(x, baseline + offset), glyph);
    };
    if (progress >= 1.0 || previous_.size() != text_.size()) {
        // A change of length rolls the whole number.
        if (progress < 1.0) {
            draw(previous_, 0, -rise * progress, 1 - progress);
        }
        draw(text_, 0, rise * (1 - progress), progress >= 1.0 ? 1.0 : progress);
        return;
    }
    qreal x = 0;
    for (qsizetype i = 0; i < text_.size(); ++i) {
        const QString now(text_[i]);
        if (text_[i] == previous_[i]) {
            draw(now, x, 0, 1);
        } else {
            // With a font height of 20 the rise is 12: at progress 0.5 the old glyph is 6 above
            // the baseline and the new one 6 below, both at half opacity.
            draw(QString(previous_[i]), x, -rise * progress, 1 - progress);
            draw(now, x, rise * (1 - progress), progress);
        }
        // Positions follow the new text's advances, and an old glyph is drawn at the x of the one
        // replacing it.
        x += metrics.horizontalAdvance(now);
    }
}

} // namespace orvane::ui

/*
 * Paints the icon from outlines whose sizes are fractions of points_, centred in a box of fixed
 * size. The name is compared at each paint to choose the shapes, and drawScreen() supplies the
 * screen that all of them share.
 */
#include "ui/SymbolView.h"

#include <QPainter>
#include <QPainterPath>

namespace orvane::ui {

SymbolView::SymbolView(QString name, int points, int boxWidth, int boxHeight, QWidget* parent)
    : QWidget(parent)
    , name_(std::move(name))
    , points_(points) {
    setFixedSize(boxWidth, boxHeight);
    // Mouse events go to the widget beneath, so an icon placed on a button does not take its
    // clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setColor(QColor color) {
    // An invalid colour brings back the palette's text colour at the next paint.
    color_ = color;
    update();
}

namespace {
// A screen on a stand in the square `box`.
void drawScreen(QPainter& painter, const QRectF& box, qreal line) {
    // In a box 50 high the panel runs from 6 to 37 and the foot lies at 44, which leaves 6 free
    // above and below. The outline uses whatever pen and brush the painter has.
    QRectF panel(box.left(), box.top() + box.height() * 0.12, box.width(), box.height() * 0.62);
    painter.drawRoundedRect(panel, line * 1.6, line * 1.6);
    const qreal mid = panel.center().x();
    const qreal bottom = panel.bottom();
    painter.drawLine(QPointF(mid, bottom), QPointF(mid, bottom + box.height() * 0.14));
    painter.drawLine(QPointF(mid - box.width() * 0.2, bottom + box.height() * 0.14),
                     QPointF(mid + box.width() * 0.2, bottom + box.height() * 0.14));
}
} // namespace

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = color_.isValid() ? color_ : palette().color(QPalette::WindowText);
    const qreal size = points_;
    // The stroke grows with the icon but stays at least 1: 44 points give 2, and 22 or fewer give
    // 1.
    const qreal line = std::max<qreal>(1.0, size / 22.0);
    painter.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // The centre of an integer rect is a whole pixel; the added half moves to that pixel's middle,
    // so a line one wide fills one column.
    const QPointF centre = rect().center() + QPointF(0.5, 0.5);

    if (name_ == "display.2") {
        const qreal w = size * 0.8;
        // The two screens shift by 0.2 of the size sideways and 0.1 up or down. At 40 points they
        // span 48, so the box must be wider than the point size or the sides are cut off.
        QRectF back(centre.x() - w * 0.5 - size * 0.2, centre.y() - size * 0.5 - size * 0.1, w, size * 0.9);
        QRectF front(centre.x() - w * 0.5 + size * 0.2, centre.y() - size * 0.5 + size * 0.1, w, size * 0.9);
        drawScreen(painter, back, line);
        // The front screen hides the back one where they overlap.
        QRectF panel(front.left(), front.top() + front.height() * 0.12, front.width(), front.height() * 0.62);
        // Fills with the Window colour one stroke beyond the panel, which leaves a gap around the
        // front screen. The panel's fractions must match those in drawScreen(), and restore()
        // brings back the outline pen.
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawRoundedRect(panel.adjusted(-line, -line, line, line), line * 2, line * 2);
        painter.restore();
        drawScreen(painter, front, line);
        return;
    }
    // Any name other than "display.2" comes here, so an unknown one draws a single plain screen.
    const qreal w = size * 1.0;
    QRectF box(centre.x() - w / 2, centre.y() - size / 2, w, size);
    drawScreen(painter, box, line);
    if (name_ == "lock.display") {
        const QRectF panel(box.left(), box.top() + box.height() * 0.12, box.width(), box.height() * 0.62);
        const qreal lockW = panel.width() * 0.26;
        const qreal lockH = panel.height() * 0.34;
        QRectF body(panel.center().x() - lockW / 2, panel.center().y() - lockH * 0.2, lockW, lockH);
        painter.save();
        painter.setBrush(color);
        painter.drawRoundedRect(body, line, line);
        painter.setBrush(Qt::NoBrush);
        QRectF shackle(body.left() + lockW * 0.18, body.top() - lockH * 0.7, lockW * 0.64, lockH * 1.1);
        // Angles are in sixteenths of a degree, so this is the upper half of the ellipse. The two
        // lines below carry its ends down to the lock's body.
        painter.drawArc(shackle, 0, 180 * 16);
        painter.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), body.top()));
        painter.drawLine(QPointF(shackle.right(), shackle.center().y()),
                         QPointF(shackle.right(), body.top()));
        painter.restore();
    }
}

} // namespace orvane::ui

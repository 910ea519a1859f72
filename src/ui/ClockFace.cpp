/*
 * Paints the current clock reading over the screen's name, centred as one block. Showing the
 * widget starts a timer whose ticks only request a repaint; the time is read during painting, so a
 * late tick still draws the current value.
 */
#include "ui/ClockFace.h"

#include "platform/HostTime.h"
#include "ui/ValueFormat.h"

#include <QFontDatabase>
#include <QPainter>
#include <QScreen>

namespace orvane::ui {

ClockFace::ClockFace(QString screenName, Clock clock, QWidget* parent)
    : QWidget(parent)
    , screenName_(std::move(screenName))
    , clock_(clock ? std::move(clock) : Clock(&platform::HostTime::now)) {
    // An empty clock has been replaced by the host clock above, so text() can call clock_ without
    // a check.
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    refresh_.setTimerType(Qt::PreciseTimer);
    connect(&refresh_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QString ClockFace::text() const {
    // Whole milliseconds, rounded down: 1,234,567,890 ns gives 1234.
    return QString::fromStdString(ValueFormat::clock(clock_() / 1'000'000));
}

void ClockFace::showEvent(QShowEvent*) {
    const qreal rate = screen() ? screen()->refreshRate() : 60;
    // The interval is cut to whole milliseconds, 16 at 60 Hz and 8 at 120 Hz, so ticks come
    // slightly faster than refreshes. A rate of 1 or less counts as 60.
    refresh_.start(static_cast<int>(1000 / (rate > 1 ? rate : 60)));
}

void ClockFace::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(140);
    digits.setBold(true);
    QFont name = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    name.setPixelSize(18);
    const QFontMetrics big(digits);
    const QFontMetrics small(name);
    const int total = big.height() + 4 + small.height();
    const int top = (height() - total) / 2;
    painter.setPen(Qt::white);
    painter.setFont(digits);
    painter.drawText(QRect(0, top, width(), big.height()), Qt::AlignCenter, text());
    QColor faded(Qt::white);
    faded.setAlphaF(0.7f);
    painter.setPen(faded);
    painter.setFont(name);
    painter.drawText(QRect(0, top + big.height() + 4, width(), small.height()), Qt::AlignCenter, screenName_);
}

} // namespace orvane::ui

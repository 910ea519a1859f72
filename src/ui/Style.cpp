/*
 * Supplies fixed accent colours, palette-based text colours and fonts, and builds labels from
 * them. The palette and the application font are read at call time, so a later theme change
 * affects new results but not colours already set on a widget. The functions need a running
 * QApplication wherever they touch its palette, font or widgets.
 */
#include "ui/Style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPalette>

namespace orvane::ui {

QColor Style::teal() {
    return QColor(48, 176, 199);
}
QColor Style::purple() {
    QColor c(175, 82, 222);
    c.setAlphaF(0.55f);
    return c;
}
QColor Style::indigo() {
    return QColor(88, 86, 214);
}
QColor Style::green() {
    return QColor(52, 199, 89);
}
QColor Style::orange() {
    return QColor(255, 149, 0);
}
QColor Style::red() {
    return QColor(255, 59, 48);
}

QColor Style::secondaryText() {
    QColor c = QApplication::palette().color(QPalette::WindowText);
    c.setAlphaF(0.55f);
    return c;
}

// Scales a base alpha of 0.06: the default 1.0 gives 0.06 and 0.5 gives 0.03. Using the text
// colour makes the tint darken a light theme and lighten a dark one.
QColor Style::tint(double opacity) {
    QColor c = QApplication::palette().color(QPalette::WindowText);
    c.setAlphaF(static_cast<float>(0.06 * opacity));
    return c;
}

QColor Style::partColor(LatencyGeometry::Part part) {
    switch (part) {
    case LatencyGeometry::Part::captureAndCable:
        return teal();
    case LatencyGeometry::Part::smoothMotion:
        return purple();
    case LatencyGeometry::Part::display:
        return indigo();
    }
    return teal();
}

QColor Style::toneColor(LatencyGeometry::Tone tone) {
    switch (tone) {
    case LatencyGeometry::Tone::green:
        return green();
    case LatencyGeometry::Tone::orange:
        return orange();
    case LatencyGeometry::Tone::red:
        return red();
    case LatencyGeometry::Tone::secondary:
        // Shares the return below with values outside the enum, so an unknown tone stays neutral.
        break;
    }
    return secondaryText();
}

namespace {
// Takes family and style from the application font and sets the size in pixels, which is why
// pixelSize() is positive for the fonts made here and tabular() can copy it.
QFont sized(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}
} // namespace

QFont Style::title() {
    return sized(20, QFont::DemiBold);
}
QFont Style::headline() {
    return sized(13, QFont::Bold);
}
QFont Style::body() {
    return sized(13);
}
QFont Style::callout() {
    return sized(12);
}
QFont Style::caption() {
    return sized(10);
}
QFont Style::smallCaption() {
    return sized(9);
}

// Compares the advance of 1 to 9 with that of 0. The comparison is exact, so one digit that
// differs by a fraction of a pixel makes the answer false.
bool Style::hasEqualDigits(const QFont& font) {
    QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QChar('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QChar(digit)) != zero) {
            return false;
        }
    }
    return true;
}

QFont Style::tabular(QFont font) {
    if (hasEqualDigits(font)) {
        return font;
    }
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pixelSize() is -1 for a font sized in points; such a font gets 13, the body size.
    fixed.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() : 13);
    fixed.setWeight(font.weight());
    return fixed;
}

// With a null parent the label belongs to nobody until a layout or the caller adopts it.
QLabel* Style::label(const QString& text, const QFont& font, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Labels show names from the network, feeds and files: never read them as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    if (secondary) {
        setTextColor(label, secondaryText());
    }
    return label;
}

void Style::setTextColor(QWidget* widget, const QColor& color) {
    // Starts from the widget's own palette so that the other roles survive. setColor without a
    // group covers active, inactive and disabled, so a disabled widget keeps this colour too.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color); // a label on a button draws with this role
    widget->setPalette(palette);
}

} // namespace orvane::ui

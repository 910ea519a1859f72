#pragma once

#include "ui/LatencyGeometry.h"

#include <QColor>
#include <QFont>
#include <QLabel>

namespace orvane::ui {

// The colours and type sizes the windows share. Sizes are in device-independent pixels.
class Style {
public:
    static QColor teal();
    static QColor purple(); // Smooth Motion: at 55 % opacity
    static QColor indigo();
    static QColor green();
    static QColor orange();
    static QColor red();
    static QColor secondaryText();
    // The light neutral tint of panels and tiles, at `opacity` of its usual strength.
    static QColor tint(double opacity = 1.0);
    static QColor partColor(LatencyGeometry::Part part);
    static QColor toneColor(LatencyGeometry::Tone tone);

    static QFont title();        // 20, semibold
    static QFont headline();     // 13, bold
    static QFont body();         // 13
    static QFont callout();      // 12
    static QFont caption();      // 10
    static QFont smallCaption(); // 9
    // `font` with digits of equal width: the font itself when its digits already are, else the
    // system's fixed-pitch font at the same size and weight.
    static QFont tabular(QFont font);
    static bool hasEqualDigits(const QFont& font);

    // A label in `font` and the secondary colour when `secondary`.
    static QLabel* label(const QString& text, const QFont& font, bool secondary = false,
                         QWidget* parent = nullptr);
    static void setTextColor(QWidget* widget, const QColor& color);
};

} // namespace orvane::ui

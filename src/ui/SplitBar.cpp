/*
 * Draws a trip's parts as one coloured strip and names them in captions beneath it. setParts() is
 * the single way in: it stores the parts and the frame budget, updates the captions at once and
 * asks the strip to repaint. The strip holds no figures of its own; on each paint it asks its
 * owner for bar(), which computes the geometry from the stored values and the strip's present
 * width, so a resize needs no extra handling.
 */
#include "ui/SplitBar.h"

#include "ui/ColorDot.h"
#include "ui/Style.h"
#include "ui/ValueFormat.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace orvane::ui {

class SplitBar::Strip : public QWidget {
public:
    // Runs while the owner is still being constructed, so it may only keep the reference, not call
    // through it.
    explicit Strip(SplitBar& owner)
        : owner_(owner) {
        setFixedHeight(10);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area(rect());
        QPainterPath capsule;
        capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
        painter.fillPath(capsule, Style::tint(1.6));
        // Segments are filled as plain rectangles; this clip gives the strip its round ends, with
        // a radius of 5 at the height of 10. Where no segment lies, the tint stays visible.
        painter.setClipPath(capsule);
        const auto geometry = owner_.bar();
        for (const auto& segment : geometry.segments) {
            if (segment.width <= 0) {
                continue;
            }
            const QColor color = Style::partColor(segment.part);
            QLinearGradient fill(segment.x, 0, segment.x + segment.width, 0);
            fill.setColorAt(0, color.lighter(118));
            fill.setColorAt(1, color);
            painter.fillRect(QRectF(segment.x, 0, segment.width, area.height()), fill);
        }
        QColor line = palette().color(QPalette::Window);
        line.setAlphaF(0.7f);
        for (double x : geometry.refreshLines) {
            // The line is one pixel wide and centred on its position: x = 100 covers 99.5 to
            // 100.5. Its mostly opaque window colour makes it look like a gap.
            painter.fillRect(QRectF(x - 0.5, 0, 1, area.height()), line);
        }
    }

private:
    SplitBar& owner_;
};

class SplitBar::Caption : public QWidget {
public:
    Caption(const QString& label, QColor color) {
        label_ = Style::label(label, Style::caption(), true);
        value_ = Style::label(QString(), Style::tabular(Style::caption()));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        row->addWidget(new ColorDot(7, color), 0, Qt::AlignVCenter);
        row->addWidget(label_);
        row->addWidget(value_);
    }
    void setValue(double ms) { value_->setText(QString::fromStdString(ValueFormat::milliseconds(ms))); }
    QString text() const { return label_->text() + ' ' + value_->text(); }

private:
    QLabel* label_;
    QLabel* value_;
};

SplitBar::SplitBar(QWidget* parent)
    : QWidget(parent)
    , strip_(new Strip(*this))
    , captureAndCable_(new Caption("Capture + cable", Style::teal()))
    , smoothMotion_(new Caption("Smooth Motion", Style::purple()))
    , display_(new Caption("Display laptop", Style::indigo()))
    , waiting_(Style::label("Waiting for the display laptop…", Style::caption(), true)) {
    auto* captions = new QHBoxLayout;
    captions->setSpacing(14);
    captions->addWidget(captureAndCable_);
    captions->addWidget(smoothMotion_);
    captions->addWidget(display_);
    captions->addWidget(waiting_);
    captions->addStretch(1);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    stack->addWidget(strip_);
    stack->addLayout(captions);
    setParts({}, frameBudget_);
}

void SplitBar::setParts(const TripParts& parts, double frameBudget) {
    parts_ = parts;
    frameBudget_ = frameBudget;
    captureAndCable_->setValue(parts.captureAndCable);
    smoothMotion_->setValue(parts.smoothMotion);
    display_->setValue(parts.display);
    // Without a report only the capture caption and the waiting note show. With one, the note
    // gives way to the display's caption, and Smooth Motion joins only above zero: a report with 0
    // there leaves two captions.
    smoothMotion_->setVisible(parts.hasReport && parts.smoothMotion > 0);
    display_->setVisible(parts.hasReport);
    waiting_->setVisible(!parts.hasReport);
    strip_->update();
}

LatencyGeometry::Bar SplitBar::bar() const {
    return LatencyGeometry::bar(parts_, frameBudget_, strip_->width());
}

QStringList SplitBar::captions() const {
    QStringList texts;
    for (const Caption* caption : {captureAndCable_, smoothMotion_, display_}) {
        // isHidden() reflects what setParts() chose, even before the window is shown, so the list
        // matches the chosen captions at any time.
        if (!caption->isHidden()) {
            texts << caption->text();
        }
    }
    if (!waiting_->isHidden()) {
        texts << waiting_->text();
    }
    return texts;
}

} // namespace orvane::ui

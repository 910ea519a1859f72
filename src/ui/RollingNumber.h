#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

namespace orvane::ui {

// A number whose changed digits roll into place: the old digit slides up and fades while the
// new one rises from below, with a little spring at the end. Digits keep their places because
// the font's digits are of equal width.
class RollingNumber : public QWidget {
    Q_OBJECT
public:
    explicit RollingNumber(QFont font, QWidget* parent = nullptr);

    // The text shown once any roll has ended.
    const QString& text() const { return text_; }
    void setText(const QString& text);
    QColor color() const { return color_; }
    void setColor(QColor color);
    bool isRolling() const { return roll_.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QString previous_;
    QColor color_;
    QVariantAnimation roll_;
};

} // namespace orvane::ui

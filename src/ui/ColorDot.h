#pragma once

#include <QColor>
#include <QWidget>

namespace orvane::ui {

// A filled circle of one colour, `diameter` points across.
class ColorDot : public QWidget {
    Q_OBJECT
public:
    ColorDot(int diameter, QColor color, QWidget* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(QColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

} // namespace orvane::ui

#pragma once

#include <QAbstractButton>

namespace orvane::ui {

// An on/off switch: a checkable button drawn as a sliding knob in a capsule.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace orvane::ui

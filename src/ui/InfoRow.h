#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

namespace orvane::ui {

// One label/value row of an InfoSection: the label on the left, the value on the right in the
// secondary colour, right-aligned and wrapping instead of being cut. The value is a text (digits
// of equal width) or any other widget (a picker, a switch).
class InfoRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int verticalMargin = 9;

    InfoRow(const QString& label, const QString& value, QWidget* parent = nullptr);
    InfoRow(const QString& label, QWidget* value, QWidget* parent = nullptr);

    QString label() const { return label_->text(); }
    // The value's text; empty for a row whose value is a widget.
    QString value() const { return valueLabel_ ? valueLabel_->text() : QString(); }
    void setValue(const QString& value);
    QLabel* labelWidget() const { return label_; }
    QLabel* valueLabel() const { return valueLabel_; }

private:
    void build(const QString& label, QWidget* value);

    QLabel* label_ = nullptr;
    QLabel* valueLabel_ = nullptr;
};

} // namespace orvane::ui

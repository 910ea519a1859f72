#include "ui/InfoRow.h"

#include "ui/Style.h"

#include <QHBoxLayout>

namespace orvane::ui {

InfoRow::InfoRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent) {
    valueLabel_ = Style::label(value, Style::tabular(Style::body()), true);
    valueLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    valueLabel_->setWordWrap(true);
    // Keeps the height-for-width that word wrapping asks for, so that the row grows with its lines.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    valueLabel_->setSizePolicy(policy);
    build(label, valueLabel_);
}

InfoRow::InfoRow(const QString& label, QWidget* value, QWidget* parent)
    : QWidget(parent) {
    build(label, value);
}

void InfoRow::build(const QString& label, QWidget* value) {
    label_ = Style::label(label, Style::body());
    label_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, verticalMargin, 0, verticalMargin);
    row->setSpacing(16);
    if (valueLabel_ == value) {
        row->addWidget(label_, 0, Qt::AlignTop);
        row->addWidget(value, 1, Qt::AlignTop);
    } else {
        // A control's text sits at its middle: so does the label's.
        row->addWidget(label_, 0, Qt::AlignVCenter);
        row->addStretch(1);
        row->addWidget(value, 0, Qt::AlignVCenter | Qt::AlignRight);
    }
}

void InfoRow::setValue(const QString& value) {
    // Does nothing on a widget row, where valueLabel_ is null.
    if (valueLabel_ && valueLabel_->text() != value) {
        valueLabel_->setText(value);
    }
}

} // namespace orvane::ui

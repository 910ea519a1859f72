#pragma once

#include "ui/InfoRow.h"
#include "ui/InfoSection.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QStringList>

namespace orvane::ui::testing {

// The labels of the rows a section shows, in order; a row that is no InfoRow reads as "(row)".
inline QStringList shownLabels(const InfoSection& section) {
    QStringList labels;
    for (QWidget* row : section.visibleRows()) {
        auto* info = qobject_cast<InfoRow*>(row);
        labels << (info ? info->label() : QString("(row)"));
    }
    return labels;
}

// The value shown by the row labelled `label`, or "(absent)".
inline QString shownValue(const InfoSection& section, const QString& label) {
    for (QWidget* row : section.visibleRows()) {
        if (auto* info = qobject_cast<InfoRow*>(row); info && info->label() == label) {
            return info->value();
        }
    }
    return "(absent)";
}

inline QStringList itemsOf(const QComboBox& box) {
    QStringList items;
    for (int i = 0; i < box.count(); ++i) {
        items << box.itemText(i);
    }
    return items;
}

// The texts of the buttons not hidden among `buttons`, in their order.
inline QStringList shownButtons(std::initializer_list<const QAbstractButton*> buttons) {
    QStringList texts;
    for (const auto* button : buttons) {
        if (!button->isHidden()) {
            texts << button->text();
        }
    }
    return texts;
}

} // namespace orvane::ui::testing

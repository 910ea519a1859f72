/*
 * Arranges a symbol, a title and a status line with a coloured dot. setStatus() updates text, flag
 * and dot together, so that the dot matches isActive(); before the first call the status is empty
 * and the dot has its inactive colour.
 */
#include "ui/RoleHeader.h"

#include "ui/ColorDot.h"
#include "ui/Style.h"
#include "ui/SymbolView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace orvane::ui {

namespace {
QColor inactiveDot() {
    QColor c = Style::secondaryText();
    // Sets the opacity to half outright, whatever alpha the secondary colour had.
    c.setAlphaF(0.5f);
    return c;
}
} // namespace

RoleHeader::RoleHeader(const QString& symbol, const QString& title, QWidget* parent)
    : QWidget(parent)
    , symbol_(new SymbolView(symbol, 30, 44, 38))
    , title_(Style::label(title, Style::title()))
    , dot_(new ColorDot(8, inactiveDot()))
    , status_(Style::label(QString(), Style::body(), true)) {
    status_->setWordWrap(true);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
    // The stretch gives the label the rest of the row, which is the width it wraps to.
    statusRow->addWidget(status_, 1);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title_);
    texts->addLayout(statusRow);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
}

void RoleHeader::setStatus(const QString& status, bool isActive) {
    status_->setText(status);
    active_ = isActive;
    dot_->setColor(isActive ? Style::green() : inactiveDot());
}

QColor RoleHeader::dotColor() const {
    return dot_->color();
}

} // namespace orvane::ui

/*
 * Makes a clickable tile from a button whose content is child widgets and whose background is
 * painted by hand. QAbstractButton supplies the press, focus and clicked() handling; the
 * constructor connects clicked() to the stored action, and paintEvent() reads the button's state
 * to choose the tint and the focus ring.
 */
#include "ui/RoleButton.h"

#include "ui/Style.h"
#include "ui/SymbolView.h"

#include <QPainter>
#include <QVBoxLayout>

namespace orvane::ui {

RoleButton::RoleButton(const QString& symbol, const QString& title, const QString& detail,
                       std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , symbol_(new SymbolView(symbol, 40, 64, 48))
    , title_(Style::label(title, Style::headline()))
    , detail_(Style::label(detail, Style::callout(), true))
    , action_(std::move(action)) {
    setFixedSize(220, 200);
    setCursor(Qt::PointingHandCursor);
    // The title sits in a child label, not in the button's own text, so assistive tools need it
    // set here.
    setAccessibleName(title);
    title_->setAlignment(Qt::AlignHCenter);
    detail_->setAlignment(Qt::AlignHCenter);
    detail_->setWordWrap(true);
    for (QWidget* child : {static_cast<QWidget*>(title_), static_cast<QWidget*>(detail_)}) {
        // Lets presses on the labels reach the button beneath them.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(10);
    // Top-aligned, so that the titles of tiles side by side line up.
    stack->addSpacing(16);
    stack->addWidget(symbol_, 0, Qt::AlignHCenter);
    stack->addWidget(title_);
    stack->addWidget(detail_);
    stack->addStretch(1);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) {
            action_();
        }
    });
}

QString RoleButton::symbol() const {
    return symbol_->name();
}

void RoleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Pressed is tested before hover, since a tile pressed with the mouse is normally under it
    // too.
    painter.setBrush(Style::tint(isDown() ? 2.2 : underMouse() ? 1.6 : 1.0));
    painter.drawRoundedRect(QRectF(rect()), 14, 14);
    if (hasFocus()) {
        QColor focus = palette().color(QPalette::Highlight);
        focus.setAlphaF(0.6f);
        painter.setPen(QPen(focus, 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by 1 so that the 2-pixel pen stays inside the widget; the radius drops from 14 to
        // 13 to match.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 13, 13);
    }
}

} // namespace orvane::ui

/*
 * Builds the tinted notice for a refused screen cast and passes a press of its button to the
 * callback it was given. The constructor does all the wiring, and the background is painted by
 * hand beneath the child widgets.
 */
#include "ui/PermissionCallout.h"

#include "ui/Style.h"
#include "ui/SymbolView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace orvane::ui {

PermissionCallout::PermissionCallout(std::function<void()> tryAgain, QWidget* parent)
    : QWidget(parent)
    , tryAgain_(new QPushButton("Try Again")) {
    auto* symbol = new SymbolView("lock.display", 26, 32, 30);
    symbol->setColor(Style::orange());

    auto* text = Style::label(explanation, Style::body(), true);
    text->setWordWrap(true);

    // The prominent button: filled with the accent colour.
    tryAgain_->setAutoDefault(false);
    tryAgain_->setStyleSheet("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                             " border: none; border-radius: 5px; padding: 4px 12px; }"
                             "QPushButton:pressed { background: palette(dark); }");
    // The callback is moved into the connection, so the class keeps no member for it. An empty
    // function is allowed: the button then does nothing, where calling it would throw
    // std::bad_function_call.
    connect(tryAgain_, &QPushButton::clicked, this, [tryAgain = std::move(tryAgain)] {
        if (tryAgain) {
            tryAgain();
        }
    });

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 0);
    buttons->addWidget(tryAgain_);
    buttons->addStretch(1);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    texts->addWidget(Style::label(headline, Style::headline()));
    texts->addWidget(text);
    texts->addLayout(buttons);

    // Attaching the layout to this widget makes it the parent of the symbol, labels and button,
    // all created without one.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
}

void PermissionCallout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this, the default pen would outline the tint.
    painter.setPen(Qt::NoPen);
    QColor tint = Style::orange();
    tint.setAlphaF(0.1f);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

} // namespace orvane::ui

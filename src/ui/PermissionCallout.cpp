#include "ui/PermissionCallout.h"

#include "ui/Style.h"
#include "ui/SymbolView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace orvane::ui {

PermissionCallout::PermissionCallout(std::function<void()> openSettings, std::function<void()> reopen,
                                     QWidget* parent)
    : QWidget(parent)
    , openSettings_(new QPushButton("Open Privacy Settings"))
    , reopen_(new QPushButton("Reopen Orvane")) {
    auto* symbol = new SymbolView("lock.display", 26, 32, 30);
    symbol->setColor(Style::orange());

    auto* explanation = Style::label(
        "Orvane reads the extended display through the desktop's screen cast, which the desktop refused. "
        "Allow screen casting for Orvane in the desktop's privacy settings, then reopen Orvane.",
        Style::body(), true);
    explanation->setWordWrap(true);

    // The prominent button: filled with the accent colour.
    openSettings_->setAutoDefault(false);
    openSettings_->setStyleSheet(
        "QPushButton { background: palette(highlight); color: palette(highlighted-text);"
        " border: none; border-radius: 5px; padding: 4px 12px; }"
        "QPushButton:pressed { background: palette(dark); }");
    reopen_->setAutoDefault(false);
    connect(openSettings_, &QPushButton::clicked, this, [openSettings = std::move(openSettings)] {
        if (openSettings) {
            openSettings();
        }
    });
    connect(reopen_, &QPushButton::clicked, this, [reopen = std::move(reopen)] {
        if (reopen) {
            reopen();
        }
    });

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 0);
    buttons->addWidget(openSettings_);
    buttons->addWidget(reopen_);
    buttons->addStretch(1);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    texts->addWidget(Style::label("Allow Screen Recording", Style::headline()));
    texts->addWidget(explanation);
    texts->addLayout(buttons);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
}

void PermissionCallout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor tint = Style::orange();
    tint.setAlphaF(0.1f);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

} // namespace orvane::ui

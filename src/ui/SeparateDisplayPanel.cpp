/*
 * Keeps one copy of the display connection and feeds both the labels and the buttons from it.
 * setDisplay() stores the connection, rewrites the texts and shows or hides the whole panel. The
 * click handlers read the stored copy when they run, so they act on the latest display without
 * being reconnected. The constructor ends by calling setDisplay() with nothing, which leaves the
 * panel hidden until a display arrives.
 */
#include "ui/SeparateDisplayPanel.h"

#include "ui/Style.h"
#include "ui/TerminalLauncher.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace orvane::ui {

SeparateDisplayPanel::SeparateDisplayPanel(Actions actions, QWidget* parent)
    : QWidget(parent)
    , actions_(std::move(actions))
    , title_(Style::label(QString(), Style::headline()))
    , explanation_(Style::label("Programs appear on the extended display when they are started there: open a "
                                "terminal on it, or start them with this environment.",
                                Style::callout(), true))
    , environment_(Style::label(QString(), Style::caption(), true))
    , notice_(Style::label(QString(), Style::callout()))
    , terminal_(new QPushButton("Open Terminal"))
    , copy_(new QPushButton("Copy Environment")) {
    // Filled in before the buttons are connected, and each on its own: a caller may replace only
    // copy and still get the real terminal.
    if (!actions_.openTerminal) {
        actions_.openTerminal = [](const sender::DisplayConnection& display) {
            TerminalLauncher::open(display);
        };
    }
    if (!actions_.copy) {
        actions_.copy = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    }
    title_->setWordWrap(true);
    explanation_->setWordWrap(true);
    environment_->setWordWrap(true);
    environment_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice_->setWordWrap(true);
    Style::setTextColor(notice_, Style::orange());
    terminal_->setAutoDefault(false);
    copy_->setAutoDefault(false);
    // display_ is empty before the first connection and after it is cleared; a click then does
    // nothing instead of dereferencing an empty optional.
    connect(terminal_, &QPushButton::clicked, this, [this] {
        if (display_) {
            actions_.openTerminal(*display_);
        }
    });
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (display_) {
            actions_.copy(environmentLine(*display_));
        }
    });

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 0);
    buttons->addWidget(terminal_);
    buttons->addWidget(copy_);
    buttons->addStretch(1);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 12, 14, 12);
    stack->setSpacing(8);
    stack->addWidget(title_);
    stack->addWidget(explanation_);
    stack->addWidget(environment_);
    stack->addWidget(notice_);
    stack->addLayout(buttons);
    setDisplay(std::nullopt, std::nullopt);
}

QString SeparateDisplayPanel::titleFor(const sender::DisplayConnection& display) {
    return QString("A separate X display (%1) — not part of this desktop")
        .arg(QString::fromStdString(display.name));
}

QString SeparateDisplayPanel::environmentLine(const sender::DisplayConnection& display) {
    QString line = "DISPLAY=" + QString::fromStdString(display.name);
    // Without an authority file the variable is left out, not set to nothing: a display named :99
    // with /tmp/auth gives "DISPLAY=:99 XAUTHORITY=/tmp/auth", and without the file just
    // "DISPLAY=:99".
    if (!display.authorityFile.empty()) {
        line += " XAUTHORITY=" + QString::fromStdString(display.authorityFile);
    }
    return line;
}

void SeparateDisplayPanel::setDisplay(const std::optional<sender::DisplayConnection>& display,
                                      const std::optional<std::string>& notice) {
    display_ = display;
    // With no display the two labels keep their old text, which goes out of sight with the panel
    // below. The notice is a child of the panel too, so a notice passed without a display is not
    // seen.
    if (display) {
        title_->setText(titleFor(*display));
        environment_->setText(environmentLine(*display));
    }
    notice_->setText(QString::fromStdString(notice.value_or(std::string())));
    notice_->setVisible(notice.has_value());
    setVisible(display.has_value());
}

void SeparateDisplayPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Style::tint());
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

} // namespace orvane::ui

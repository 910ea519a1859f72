/*
 * Builds its whole content once, in the constructor, from a finished update check. The result's
 * kind decides which texts, notes and buttons appear, and the button box then closes the dialog by
 * accept or reject. The result is not kept: what the Download button needs later is copied.
 */
#include "ui/UpdateDialog.h"

#include "ui/Style.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace orvane::ui {

namespace {
constexpr int dialogWidth = 420;
constexpr int notesHeight = 200;
} // namespace

// The labels start without a parent; adding them to the layout installed on the dialog makes it
// their owner.
UpdateDialog::UpdateDialog(const UpdateCheck& result, QWidget* parent)
    : QDialog(parent)
    , headline_(Style::label({}, Style::headline()))
    , detail_(Style::label({}, Style::body(), true)) {
    setWindowTitle("Software Update");
    setFixedWidth(dialogWidth);
    for (QLabel* label : {headline_, detail_}) {
        label->setTextFormat(Qt::PlainText);
        // The width is fixed, so a long failure reason has to wrap and grow downwards.
        label->setWordWrap(true);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(headline_);
    layout->addWidget(detail_);
    auto* buttons = new QDialogButtonBox;
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    switch (result.kind) {
    case UpdateCheck::Kind::available: {
        headline_->setText(QString("Orvane %1 is available. You have %2.")
                               .arg(text(result.feed.version), text(result.current)));
        detail_->hide();
        if (!result.feed.notes.empty()) {
            // Added to the layout before the button box, which goes in last, so the notes sit
            // between the headline and the buttons. With empty notes the box is not created and
            // notes_ stays null.
            notes_ = new QPlainTextEdit(text(result.feed.notes));
            notes_->setReadOnly(true);
            notes_->setFixedHeight(notesHeight);
            layout->addWidget(notes_);
        }
        download_ = buttons->addButton("Download", QDialogButtonBox::AcceptRole);
        buttons->addButton("Later", QDialogButtonBox::RejectRole);
        // Checked once more here: only https (or http on this computer) goes to the desktop.
        const std::string url = result.feed.url;
        // The button has the accept role, so a click also closes the dialog, whether or not the
        // address was opened.
        connect(download_, &QAbstractButton::clicked, this, [url] {
            if (UpdateCheck::downloadable(url)) {
                QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
            }
        });
        break;
    }
    case UpdateCheck::Kind::upToDate:
        headline_->setText(QString("Orvane %1 is the newest version.").arg(text(result.current)));
        detail_->hide();
        buttons->addButton(QDialogButtonBox::Ok);
        break;
    case UpdateCheck::Kind::failed:
        headline_->setText("Could not check for updates.");
        // The only kind that shows the detail label; the other two hide it so that it takes no
        // space.
        detail_->setText(text(result.message));
        buttons->addButton(QDialogButtonBox::Ok);
        break;
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace orvane::ui

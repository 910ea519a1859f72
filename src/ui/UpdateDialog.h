#pragma once

#include "ui/UpdateCheck.h"

#include <QDialog>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;

namespace orvane::ui {

// What an update check found, in a small dialog: "Download" and "Later" for a newer version,
// with the release notes as plain text in a scrolling box of bounded height (a feed's notes
// can be long or hold markup: they are shown as written and never push the buttons away),
// "OK" otherwise. Every text from the feed is plain text.
class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(const UpdateCheck& result, QWidget* parent = nullptr);

    QLabel* headline() const { return headline_; }
    QLabel* detail() const { return detail_; }              // the reason of a failed check
    QPlainTextEdit* notes() const { return notes_; }        // a newer version's notes, or null
    QAbstractButton* download() const { return download_; } // a newer version's Download, or null

private:
    QLabel* headline_;
    QLabel* detail_;
    QPlainTextEdit* notes_ = nullptr;
    QAbstractButton* download_ = nullptr;
};

} // namespace orvane::ui

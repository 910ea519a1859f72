/*
 * Lays out the button row and swaps Stop and Start according to the run state; what the buttons do
 * is connected by the screen that owns the row.
 */
#include "ui/RoleButtons.h"

#include "ui/DefaultButton.h"

namespace orvane::ui {

RoleButtons::RoleButtons(const std::vector<QPushButton*>& own)
    : changeRole_(new QPushButton("Change Role"))
    , start_(new QPushButton("Start"))
    , stop_(new QPushButton("Stop")) {
    // Return presses Start only, never the button that has the focus.
    changeRole_->setAutoDefault(false);
    start_->setAutoDefault(false);
    stop_->setAutoDefault(false);
    DefaultButton::install(start_);
    setSpacing(8);
    addWidget(changeRole_);
    for (QPushButton* button : own) {
        button->setAutoDefault(false);
        addWidget(button);
    }
    // The stretch pushes Stop and Start to the far end.
    addStretch(1);
    addWidget(stop_);
    addWidget(start_);
}

// Until the first call neither button is hidden, so the owner must call this while setting up.
void RoleButtons::setStopped(bool stopped) {
    stop_->setVisible(!stopped);
    start_->setVisible(stopped);
}

} // namespace orvane::ui

/*
 * Gives a button window-wide shortcuts for the main and keypad Enter keys; as its children, they
 * go when it goes.
 */
#include "ui/DefaultButton.h"

#include <QShortcut>

namespace orvane::ui {

void DefaultButton::install(QPushButton* button) {
    button->setDefault(true);
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), button);
        // Fires wherever the focus is in the button's window.
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isVisible() && button->isEnabled()) {
                button->click();
            }
        });
    }
}

} // namespace orvane::ui

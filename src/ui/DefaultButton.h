#pragma once

#include <QPushButton>

namespace orvane::ui {

// Makes a button the window's default outside a dialog: drawn as the default and pressed by the
// Return and Enter keys while it is shown and enabled.
class DefaultButton {
public:
    static void install(QPushButton* button);
};

} // namespace orvane::ui

/*
 * Opens a frameless clock window on each screen and closes them again through one toggle. The
 * vector of owned windows doubles as the open state: clearing it destroys the windows and makes
 * the next toggle open new ones.
 */
#include "ui/LatencyClock.h"

#include "ui/ClockFace.h"

#include <QGuiApplication>
#include <QScreen>

namespace orvane::ui {

LatencyClock::LatencyClock() = default;
LatencyClock::~LatencyClock() = default;

void LatencyClock::toggle() {
    if (!windows_.empty()) {
        for (auto& window : windows_) {
            window->hide();
        }
        windows_.clear();
        return;
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        auto window = std::make_unique<ClockFace>(screen->name());
        window->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::Tool);
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->setWindowTitle("Latency Clock");
        const QPoint middle = screen->geometry().center();
        window->setScreen(screen);
        // Half of 760 by 220 comes off the centre: a centre of (959, 539) gives a top-left of
        // (579, 429).
        window->setGeometry(middle.x() - 380, middle.y() - 110, 760, 220);
        window->show();
        windows_.push_back(std::move(window));
    }
}

} // namespace orvane::ui

#pragma once

#include "sender/DisplayPlatform.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace orvane::ui {

// Where the virtual display is an X server of its own (Xvfb, on Wayland desktops other than
// GNOME): says so, names its DISPLAY and XAUTHORITY, opens a terminal there and copies the
// environment line, so that the user can put programs on it. Also shows the notice that a
// replaced server took its programs with it.
class SeparateDisplayPanel : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        // Empty: the user's terminal (TerminalLauncher) and the clipboard.
        std::function<void(const sender::DisplayConnection&)> openTerminal;
        std::function<void(const QString&)> copy;
    };

    explicit SeparateDisplayPanel(Actions actions = {}, QWidget* parent = nullptr);

    // Shown only with a display; the notice only while set.
    void setDisplay(const std::optional<sender::DisplayConnection>& display,
                    const std::optional<std::string>& notice);

    // "A separate X display (:N) — not part of this desktop".
    static QString titleFor(const sender::DisplayConnection& display);
    // "DISPLAY=:N XAUTHORITY=/path".
    static QString environmentLine(const sender::DisplayConnection& display);

    QLabel* title() const { return title_; }
    QLabel* environment() const { return environment_; }
    QLabel* notice() const { return notice_; }
    QPushButton* terminalButton() const { return terminal_; }
    QPushButton* copyButton() const { return copy_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Actions actions_;
    std::optional<sender::DisplayConnection> display_;
    QLabel* title_;
    QLabel* explanation_;
    QLabel* environment_;
    QLabel* notice_;
    QPushButton* terminal_;
    QPushButton* copy_;
};

} // namespace orvane::ui

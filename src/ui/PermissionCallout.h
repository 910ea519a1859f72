#pragma once

#include <QPushButton>
#include <QWidget>
#include <functional>

namespace orvane::ui {

// The notice shown while the desktop refuses this machine a screen cast. Only GNOME's compositor
// can refuse one (X11 never does), and it does so only while remote access is inhibited: while the
// screen is locked or the login screen is up. Nothing in GNOME's settings changes that, so the
// notice says what to do and offers to try again.
class PermissionCallout : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* headline = "GNOME Is Not Sharing the Screen";
    static constexpr const char* explanation =
        "Orvane shows the extended display through GNOME's screen cast, and GNOME refused it. GNOME "
        "does so while the screen is locked or the login screen is shown. Unlock the screen, then try "
        "again.";

    explicit PermissionCallout(std::function<void()> tryAgain, QWidget* parent = nullptr);

    QPushButton* tryAgainButton() const { return tryAgain_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* tryAgain_;
};

} // namespace orvane::ui

#pragma once

#include <QPushButton>
#include <QWidget>
#include <functional>

namespace orvane::ui {

// The notice shown while the display backend refuses to let this machine read the screen: what
// to allow, where, and the buttons to get there and to reopen the application.
class PermissionCallout : public QWidget {
    Q_OBJECT
public:
    PermissionCallout(std::function<void()> openSettings, std::function<void()> reopen,
                      QWidget* parent = nullptr);

    QPushButton* openSettingsButton() const { return openSettings_; }
    QPushButton* reopenButton() const { return reopen_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* openSettings_;
    QPushButton* reopen_;
};

} // namespace orvane::ui

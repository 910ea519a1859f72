#pragma once

#include <QHBoxLayout>
#include <QPushButton>
#include <vector>

namespace orvane::ui {

// The row of buttons at the foot of a role's screen: "Change Role", the role's own buttons, then
// "Stop" while the run goes on or "Start", the window's default button, while it is stopped.
class RoleButtons : public QHBoxLayout {
public:
    // own go after "Change Role"; the row's widget takes them over.
    explicit RoleButtons(const std::vector<QPushButton*>& own = {});

    void setStopped(bool stopped);

    QPushButton* changeRole() const { return changeRole_; }
    QPushButton* start() const { return start_; }
    QPushButton* stop() const { return stop_; }

private:
    QPushButton* changeRole_;
    QPushButton* start_;
    QPushButton* stop_;
};

} // namespace orvane::ui

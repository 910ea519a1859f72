#pragma once

#include "platform/Defaults.h"

#include <QComboBox>
#include <QLabel>
#include <QWidget>

namespace orvane::ui {

class Switch;

// The Settings window: six user defaults, each shown as it is stored and written the moment it
// is changed (no apply button), and "Start Orvane at login", which is the autostart entry's
// presence. A change from anywhere else, another process or the other computer through the
// settings sync, moves the controls.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::string_view developerModeKey = "developerMode";

    explicit SettingsView(platform::Defaults& defaults, QWidget* parent = nullptr);

    Switch* smoothMotion() const { return smoothMotion_; }
    QComboBox* smoothnessMargin() const { return margin_; }
    Switch* fixedRefreshRate() const { return fixedRefreshRate_; }
    Switch* showsStatistics() const { return showsStatistics_; }
    Switch* developerMode() const { return developerMode_; }
    Switch* startAtLogin() const { return startAtLogin_; }
    Switch* notifications() const { return notifications_; }
    // Why the last change of "Start Orvane at login" failed; empty when it did not.
    QString startAtLoginError() const;

private:
    void refresh();

    platform::Defaults& defaults_;
    Switch* smoothMotion_;
    QComboBox* margin_;
    Switch* fixedRefreshRate_;
    Switch* showsStatistics_;
    Switch* developerMode_;
    Switch* startAtLogin_;
    Switch* notifications_;
    QLabel* startAtLoginError_;
    platform::Defaults::Observation observation_;
};

} // namespace orvane::ui

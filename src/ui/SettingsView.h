#pragma once

#include "platform/Defaults.h"

#include <QComboBox>
#include <QWidget>

namespace orvane::ui {

class Switch;

// The Settings window: five user defaults, each shown as it is stored and written the moment it
// is changed (no apply button). A change from anywhere else, another process or the other
// computer through the settings sync, moves the controls.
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

private:
    void refresh();

    platform::Defaults& defaults_;
    Switch* smoothMotion_;
    QComboBox* margin_;
    Switch* fixedRefreshRate_;
    Switch* showsStatistics_;
    Switch* developerMode_;
    platform::Defaults::Observation observation_;
};

} // namespace orvane::ui

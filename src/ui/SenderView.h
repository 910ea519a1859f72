#pragma once

#include "platform/Defaults.h"
#include "sender/DisplayPlatform.h"
#include "ui/RoleButtons.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>

namespace orvane::app {
class AppModel;
}

namespace orvane::session {
class SenderSession;
}

namespace orvane::ui {

class BridgeDetailRows;
class InfoRow;
class InfoSection;
class LatencyBreakdown;
class PermissionCallout;
class RoleHeader;
class SeparateDisplayPanel;
class SenderStatsView;
class Switch;

// The sending machine's screen: the session's status, the display's facts and choices, the
// statistics while "showsStatistics" is on, and the buttons that start, stop or leave the role.
// Everything shown is read from the session, the model and the user defaults and follows their
// changes; the view keeps nothing of its own.
class SenderView : public QWidget {
    Q_OBJECT
public:
    // What the buttons outside the session and the model do. An empty arrangeDisplays takes the
    // desktop's display settings; reopen is not used: no refusal here outlasts a new run.
    // "Arrange Displays…" is offered only with a display settings program to open (or an
    // arrangeDisplays given) and a virtual display that is part of the desktop.
    struct Actions {
        std::function<void()> reopen;
        std::function<void()> arrangeDisplays;
        // For the separate display's buttons; empty: the real terminal and clipboard.
        std::function<void(const sender::DisplayConnection&)> openTerminal;
        std::function<void(const QString&)> copy;
    };

    // model, session and defaults must outlive the view.
    SenderView(app::AppModel& model, session::SenderSession& session, platform::Defaults& defaults,
               Actions actions, QWidget* parent = nullptr);
    ~SenderView() override;

    bool showsStatistics() const { return showsStatistics_; }

    RoleHeader* header() const { return header_; }
    PermissionCallout* permissionCallout() const { return callout_; }
    InfoSection* section() const { return section_; }
    InfoRow* performanceRow() const { return performance_; }
    InfoRow* displayRow() const { return display_; }
    InfoRow* shapeRow() const { return shapeRow_; }
    QComboBox* shapePicker() const { return shape_; }
    InfoRow* bridgeRow() const { return bridge_; }
    BridgeDetailRows* addressesRow() const { return addresses_; }
    InfoRow* receiverRow() const { return receiverRow_; }
    SeparateDisplayPanel* separateDisplay() const { return separate_; }
    QComboBox* receiverPicker() const { return receiver_; }
    QWidget* statistics() const { return statistics_; }
    LatencyBreakdown* latency() const { return latency_; }
    InfoSection* statisticsSection() const { return statisticsSection_; }
    const SenderStatsView& statisticsRows() const { return *statisticsRows_; }
    InfoRow* recordRow() const { return recordRow_; }
    Switch* recordSwitch() const { return record_; }
    QLabel* recordingPath() const { return recordingPath_; }
    QLabel* lastError() const { return lastError_; }
    QPushButton* changeRoleButton() const { return buttons_->changeRole(); }
    QPushButton* arrangeButton() const { return arrange_; }
    QPushButton* startButton() const { return buttons_->start(); }
    QPushButton* stopButton() const { return buttons_->stop(); }

private:
    void refresh();
    void refreshPickers();

    app::AppModel& model_;
    session::SenderSession& session_;
    platform::Defaults& defaults_;
    bool showsStatistics_ = false;

    RoleHeader* header_;
    PermissionCallout* callout_;
    InfoSection* section_;
    InfoRow* performance_;
    InfoRow* display_;
    QComboBox* shape_;
    InfoRow* shapeRow_;
    InfoRow* bridge_;
    BridgeDetailRows* addresses_;
    QComboBox* receiver_;
    InfoRow* receiverRow_;
    SeparateDisplayPanel* separate_;
    QWidget* statistics_;
    LatencyBreakdown* latency_;
    InfoSection* statisticsSection_;
    std::unique_ptr<SenderStatsView> statisticsRows_;
    Switch* record_;
    InfoRow* recordRow_;
    QWidget* recordingPathRow_;
    QLabel* recordingPath_;
    QLabel* lastError_;
    QPushButton* arrange_;
    bool canArrange_ = false;
    RoleButtons* buttons_;
    platform::Defaults::Observation observation_;
};

} // namespace orvane::ui

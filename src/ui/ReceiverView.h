#pragma once

#include "platform/Defaults.h"
#include "ui/RoleButtons.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <vector>

namespace orvane::app {
class AppModel;
}

namespace orvane::session {
class ReceiverSession;
}

namespace orvane::ui {

class BridgeDetailRows;
class InfoRow;
class InfoSection;
class RoleHeader;

// The display machine's screen: the session's status, the name it appears as, the bridge, a
// note on what happens when the other machine connects, and the buttons that start, stop or
// leave the role. It follows the session, the model and "showsStatistics".
class ReceiverView : public QWidget {
    Q_OBJECT
public:
    // model, session and defaults must outlive the view.
    ReceiverView(app::AppModel& model, session::ReceiverSession& session, platform::Defaults& defaults,
                 QWidget* parent = nullptr);

    bool showsStatistics() const { return showsStatistics_; }

    RoleHeader* header() const { return header_; }
    InfoSection* section() const { return section_; }
    InfoRow* serviceRow() const { return service_; }
    InfoRow* bridgeRow() const { return bridge_; }
    BridgeDetailRows* addressesRow() const { return addresses_; }
    QLabel* note() const { return note_; }
    // This machine's own figures, shown while "showsStatistics" is on.
    InfoSection* statisticsSection() const { return statistics_; }
    const std::vector<InfoRow*>& statisticsRows() const { return statisticsRows_; }
    QPushButton* changeRoleButton() const { return buttons_->changeRole(); }
    QPushButton* startButton() const { return buttons_->start(); }
    QPushButton* stopButton() const { return buttons_->stop(); }

private:
    void refresh();

    app::AppModel& model_;
    session::ReceiverSession& session_;
    platform::Defaults& defaults_;
    bool showsStatistics_ = false;

    RoleHeader* header_;
    InfoSection* section_;
    InfoRow* service_;
    InfoRow* bridge_;
    BridgeDetailRows* addresses_;
    QLabel* note_;
    InfoSection* statistics_;
    std::vector<InfoRow*> statisticsRows_;
    RoleButtons* buttons_;
    platform::Defaults::Observation observation_;
};

} // namespace orvane::ui

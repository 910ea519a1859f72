/*
 * Shows the receiver session's state and turns button presses into calls on the session or the
 * model. The constructor builds the widgets once, and after that every change goes through
 * refresh(), which reads the current values again and rewrites the whole view. Signals carry no
 * data into the view, so it can't fall out of step with one that was missed or came twice.
 */
#include "ui/ReceiverView.h"

#include "app/AppModel.h"
#include "session/ReceiverSession.h"
#include "settings/SharedSettingsStore.h"
#include "ui/BridgeDetailRows.h"
#include "ui/ContentView.h"
#include "ui/InfoRow.h"
#include "ui/InfoSection.h"
#include "ui/RoleHeader.h"
#include "ui/StatusText.h"
#include "ui/Style.h"
#include "ui/ValueFormat.h"

#include <QVBoxLayout>

namespace orvane::ui {

using Case = session::ReceiverSession::Status::Case;

ReceiverView::ReceiverView(app::AppModel& model, session::ReceiverSession& session,
                           platform::Defaults& defaults, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , session_(session)
    , defaults_(defaults)
    , header_(new RoleHeader("display", "Display for another computer"))
    , section_(new InfoSection)
    , service_(new InfoRow("Appears as", QString()))
    , bridge_(new InfoRow("Thunderbolt", QString()))
    , addresses_(new BridgeDetailRows)
    , note_(Style::label(
          "When the other computer connects, this screen switches to its display. Switch to another "
          "app to pause it, or press Esc to stop.",
          Style::callout(), true))
    , statistics_(new InfoSection)
    , buttons_(new RoleButtons) {
    // Empty stats are passed just to get the labels. refresh() later fills in the values by
    // position, so receiverRows must give the same rows in the same order whatever the stats hold.
    for (const auto& row : ValueFormat::receiverRows({})) {
        statisticsRows_.push_back(new InfoRow(QString::fromStdString(row.label), QString()));
        statistics_->addRow(statisticsRows_.back());
    }
    section_->addRow(service_);
    section_->addRow(bridge_);
    section_->addRow(addresses_);
    note_->setWordWrap(true);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    stack->addWidget(header_);
    stack->addWidget(section_);
    stack->addWidget(statistics_);
    stack->addWidget(note_);
    stack->addWidget(ContentView::buttonBar(buttons_));

    connect(buttons_->changeRole(), &QPushButton::clicked, this, [this] { model_.changeRole(); });
    connect(buttons_->start(), &QPushButton::clicked, this, [this] { session_.start(); });
    connect(buttons_->stop(), &QPushButton::clicked, this, [this] { session_.stop(); });
    // The service name is the session's from its construction on: it has no signal.
    connect(&session_, &session::ReceiverSession::statusChanged, this, &ReceiverView::refresh);
    connect(&model_, &app::AppModel::bridgeChanged, this, &ReceiverView::refresh);
    connect(&session_, &session::ReceiverSession::statsChanged, this, &ReceiverView::refresh);
    // The observer may be called for other settings too, so it refreshes only when this flag
    // differs from the value last shown.
    observation_ = defaults_.observe([this] {
        if (defaults_.flag(settings::SharedSettingsStore::showsStatisticsKey) != showsStatistics_) {
            refresh();
        }
    });
    // Fills the rows, which were created with empty values, and picks between Start and Stop
    // before any signal arrives.
    refresh();
}

void ReceiverView::refresh() {
    // Stored first, because the observer compares against it and the lines below use it.
    showsStatistics_ = defaults_.flag(settings::SharedSettingsStore::showsStatisticsKey);
    const auto& status = session_.status();
    header_->setStatus(QString::fromStdString(StatusText::receiver(status)), status.kind() == Case::showing);
    service_->setValue(QString::fromStdString(session_.serviceName()));
    bridge_->setValue(QString::fromStdString(StatusText::bridge(model_.bridge(), model_.bridgeSeen())));
    addresses_->setBridge(model_.bridge());
    addresses_->setAllowed(showsStatistics_);
    buttons_->setStopped(status.kind() == Case::stopped);
    statistics_->setVisible(showsStatistics_);
    const auto rows = ValueFormat::receiverRows(session_.stats());
    // Bounded by both lists, so a differing count leaves the surplus rows untouched and never
    // reads past either end.
    for (std::size_t i = 0; i < rows.size() && i < statisticsRows_.size(); ++i) {
        statisticsRows_[i]->setValue(QString::fromStdString(rows[i].value));
    }
}

} // namespace orvane::ui

/*
 * Shows the sender session's state and passes the user's choices back to it. The constructor
 * builds the widgets and connects the session, the model and the defaults to refresh(), which
 * rewrites the whole view from their current values. Control goes the other way through the
 * buttons, the two pickers and the recording switch, each of which calls the session or the model.
 * Because refresh() also sets the pickers and the switch, it must do so without triggering those
 * calls, or the view would answer its own updates.
 */
#include "ui/SenderView.h"

#include "app/AppModel.h"
#include "session/SenderSession.h"
#include "settings/SharedSettingsStore.h"
#include "ui/BridgeDetailRows.h"
#include "ui/ContentView.h"
#include "ui/InfoRow.h"
#include "ui/InfoSection.h"
#include "ui/LatencyBreakdown.h"
#include "ui/LatencyGeometry.h"
#include "ui/PermissionCallout.h"
#include "ui/RoleHeader.h"
#include "ui/SenderStatsView.h"
#include "ui/SeparateDisplayPanel.h"
#include "ui/SettingsLauncher.h"
#include "ui/StatusText.h"
#include "ui/Style.h"
#include "ui/Switch.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace orvane::ui {

namespace {

using Case = session::SenderSession::Status::Case;

// The box is resized whenever its items change; Qt's default policy fits it only to what it holds
// when first shown.
QComboBox* picker() {
    auto* box = new QComboBox;
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

// Replaces the items only when they differ, so that an open list is not disturbed by the
// once-a-second refreshes.
void setItems(QComboBox* box, const QStringList& texts, const QList<QVariant>& data, int current) {
    // Clearing and refilling would otherwise announce index changes that no user made.
    const QSignalBlocker quiet(box);
    bool same = box->count() == texts.size();
    // Stops at the first difference. The counts were compared first, so i is a valid item index
    // here.
    for (int i = 0; same && i < texts.size(); ++i) {
        same = box->itemText(i) == texts[i] && box->itemData(i) == data[i];
    }
    if (!same) {
        box->clear();
        for (int i = 0; i < texts.size(); ++i) {
            box->addItem(texts[i], data[i]);
        }
    }
    // Set even when the items were kept, as the selection can change alone. An index of -1 leaves
    // the box with nothing selected.
    box->setCurrentIndex(current);
}

// The display laptop's figures come from its last report, which stays until the next connection:
// without pictures reaching it they are not this second's.
measurement::SenderSnapshot withoutDisplayReports(measurement::SenderSnapshot stats) {
    // stats is a copy, so the session's own snapshot keeps its figures. Fields not listed here
    // pass through unchanged.
    stats.displayDelay = 0;
    stats.displayDelayP99 = 0;
    stats.displayPresentedFPS = 0;
    stats.displayDrawsPerSecond = 0;
    stats.displayWait = 0;
    stats.displayUnevenPerSecond = 0;
    stats.displayComparedPerSecond = 0;
    stats.displayPacing = 0;
    return stats;
}

} // namespace

SenderView::SenderView(app::AppModel& model, session::SenderSession& session, platform::Defaults& defaults,
                       Actions actions, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , session_(session)
    , defaults_(defaults)
    , header_(new RoleHeader("display.2", "Extending this computer"))
    , section_(new InfoSection)
    , performance_(new InfoRow("Performance", QString()))
    , display_(new InfoRow("Extended display", QString()))
    , shape_(picker())
    , shapeRow_(new InfoRow("Shape", shape_))
    , bridge_(new InfoRow("Thunderbolt", QString()))
    , addresses_(new BridgeDetailRows)
    , receiver_(picker())
    , receiverRow_(new InfoRow("Display laptop", receiver_))
    , separate_(new SeparateDisplayPanel(SeparateDisplayPanel::Actions{actions.openTerminal, actions.copy}))
    , statistics_(new QWidget)
    , latency_(new LatencyBreakdown)
    , statisticsSection_(new InfoSection)
    , record_(new Switch)
    , recordingPathRow_(new QWidget)
    , recordingPath_(Style::label(QString(), Style::caption(), true))
    , lastError_(Style::label(QString(), Style::callout(), true))
    , arrange_(new QPushButton("Arrange Displays…"))
    , buttons_(new RoleButtons({arrange_})) {
    // Must be read before the fallback below fills in the action, after which it would be true
    // even with no settings program to open.
    canArrange_ = actions.arrangeDisplays || SettingsLauncher::displays().find().has_value();
    if (!actions.arrangeDisplays) {
        actions.arrangeDisplays = [] { SettingsLauncher::displays().open(); };
    }
    // The refusal lasts only while GNOME inhibits screen casts: a new run asks again.
    callout_ = new PermissionCallout([this] {
        // The run waiting for permission is ended first, so that the start is a fresh attempt.
        session_.stop();
        session_.start(false);
    });

    // These controls hold no caption of their own, so assistive tools need the row's words
    // repeated here.
    shape_->setAccessibleName("Shape");
    receiver_->setAccessibleName("Display laptop");
    record_->setAccessibleName("Record to a CSV file");
    section_->addRow(performance_);
    section_->addRow(display_);
    section_->addRow(shapeRow_);
    section_->addRow(bridge_);
    section_->addRow(addresses_);
    section_->addRow(receiverRow_);

    // The statistics block: the latency panel above the statistics rows and the recording.
    statisticsRows_ = std::make_unique<SenderStatsView>(*statisticsSection_);
    // Added after SenderStatsView has put its rows into the same section, which places the switch
    // beneath them.
    recordRow_ = new InfoRow("Record to a CSV file", record_);
    statisticsSection_->addRow(recordRow_);
    recordingPath_->setWordWrap(true);
    recordingPath_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    recordingPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The path has a plain widget for a row, so it takes InfoRow's vertical margin to be spaced
    // like its neighbours.
    auto* pathLayout = new QHBoxLayout(recordingPathRow_);
    pathLayout->setContentsMargins(0, InfoRow::verticalMargin, 0, InfoRow::verticalMargin);
    pathLayout->addWidget(recordingPath_, 1);
    statisticsSection_->addRow(recordingPathRow_);
    auto* block = new QVBoxLayout(statistics_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(18);
    block->addWidget(latency_);
    block->addWidget(statisticsSection_);

    lastError_->setWordWrap(true);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    stack->addWidget(header_);
    stack->addWidget(callout_);
    stack->addWidget(section_);
    stack->addWidget(separate_);
    stack->addWidget(statistics_);
    stack->addWidget(lastError_);
    stack->addWidget(ContentView::buttonBar(buttons_));

    connect(buttons_->changeRole(), &QPushButton::clicked, this, [this] { model_.changeRole(); });
    // The action is never empty here, thanks to the fallback above. It is moved from, so
    // actions.arrangeDisplays can't be used after this.
    connect(arrange_, &QPushButton::clicked, this,
            [arrange = std::move(actions.arrangeDisplays)] { arrange(); });
    connect(buttons_->start(), &QPushButton::clicked, this, [this] { session_.start(false); });
    connect(buttons_->stop(), &QPushButton::clicked, this, [this] { session_.stop(); });
    // activated comes only from a user's choice, so the setCurrentIndex in setItems doesn't reach
    // the session. The shape is read from the item's data because the index need not match the
    // case: refreshPickers can leave a shape out.
    connect(shape_, &QComboBox::activated, this, [this](int index) {
        const auto shape = static_cast<sender::DisplayShape::Case>(shape_->itemData(index).toInt());
        session_.setShape(shape);
    });
    // The item's text is the receiver's name unaltered, so it serves as the key.
    connect(receiver_, &QComboBox::activated, this,
            [this](int index) { session_.setPreferredReceiver(receiver_->itemText(index).toStdString()); });
    // Unlike activated, toggled also fires when code sets the switch, which is why refresh()
    // blocks its signals.
    connect(record_, &QAbstractButton::toggled, this, [this](bool on) { session_.setRecordsStats(on); });

    using S = session::SenderSession;
    // The braced list needs one common type, so a signal with other parameters has to be connected
    // separately.
    for (auto signal :
         {&S::statusChanged, &S::receiversChanged, &S::displayDescriptionChanged, &S::refreshRateChanged,
          &S::statsChanged, &S::lastErrorChanged, &S::recordingURLChanged, &S::preferredReceiverChanged,
          &S::shapeChanged, &S::receiverPanelChanged, &S::recordsStatsChanged, &S::historyChanged,
          &S::separateDisplayChanged, &S::displayNoticeChanged, &S::displayPausedChanged}) {
        connect(&session_, signal, this, &SenderView::refresh);
    }
    connect(&model_, &app::AppModel::bridgeChanged, this, &SenderView::refresh);
    // Other settings may change as well; only a new value of this flag calls for a refresh.
    observation_ = defaults_.observe([this] {
        if (defaults_.flag(settings::SharedSettingsStore::showsStatisticsKey) != showsStatistics_) {
            refresh();
        }
    });
    refresh();
}

// Defined here because destroying statisticsRows_ needs the full SenderStatsView type.
SenderView::~SenderView() = default;

// Runs on every signal, often with nothing changed for most rows, so each step has to be harmless
// when repeated.
void SenderView::refresh() {
    showsStatistics_ = defaults_.flag(settings::SharedSettingsStore::showsStatisticsKey);
    const auto& status = session_.status();
    const bool permission = status.kind() == Case::needsPermission;
    const bool stopped = status.kind() == Case::stopped;

    header_->setStatus(QString::fromStdString(StatusText::sender(status, session_.displayPaused())),
                       status.kind() == Case::connected && !session_.displayPaused());
    callout_->setVisible(permission);

    // Without a text the row is hidden and also emptied, so no old value lingers in it.
    const auto performance = session_.performanceText();
    performance_->setValue(QString::fromStdString(performance.value_or(std::string())));
    performance_->setVisible(performance.has_value());
    display_->setValue(QString::fromStdString(session_.displayDescription()));
    refreshPickers();
    // The shape can be chosen only between runs; during one the box still shows the shape in use.
    shape_->setEnabled(stopped);
    bridge_->setValue(QString::fromStdString(StatusText::bridge(model_.bridge(), model_.bridgeSeen())));
    addresses_->setBridge(model_.bridge());
    addresses_->setAllowed(showsStatistics_);
    // With fewer than two receivers there is nothing to choose.
    receiverRow_->setVisible(session_.receivers().size() >= 2);
    separate_->setDisplay(session_.separateDisplay(), session_.displayNotice());
    // A separate server is not part of the desktop: its display settings have nothing to arrange.
    arrange_->setVisible(canArrange_ && !session_.separateDisplay());

    // The block's own rows first: shown for the first time, the block then asks for its final
    // height at once.
    const auto& stats = session_.stats();
    const auto& history = session_.history();
    // The delay is the last picture's: shown only while pictures reach the display laptop, as the
    // Performance row is, not as a live figure after a pause, a drop or a pulled cable.
    const bool presenting = status.kind() == Case::connected && !session_.displayPaused();
    latency_->setVisible(presenting && LatencyGeometry::hasLatency(stats, history));
    // Set even while the panel is hidden, so it is up to date when it appears. 120 stands in while
    // the session has no refresh rate.
    latency_->setData(stats, history, static_cast<int>(session_.refreshRate().value_or(120)));
    // Only the display laptop's figures are zeroed; this machine's own stay visible during a
    // pause.
    statisticsRows_->setStats(presenting ? stats : withoutDisplayReports(stats));
    {
        // Without the blocker, setChecked would emit toggled and send the session's own value back
        // to it as if the user had flipped the switch.
        const QSignalBlocker quiet(record_);
        record_->setChecked(session_.recordsStats());
    }
    const auto& url = session_.recordingURL();
    recordingPath_->setText(url ? QString::fromStdString(url->string()) : QString());
    // Both conditions count: a path left from an earlier recording stays hidden once the switch is
    // off.
    recordingPathRow_->setVisible(url.has_value() && session_.recordsStats());
    // Comes last, after the rows inside are settled. While permission is missing the block stays
    // hidden even with the setting on, leaving the callout to stand out.
    statistics_->setVisible(showsStatistics_ && !permission);

    const auto& error = session_.lastError();
    lastError_->setText(QString::fromStdString(error.value_or(std::string())));
    lastError_->setVisible(error.has_value());

    buttons_->setStopped(stopped);
}

// Builds the wanted items for both boxes from scratch, then lets setItems decide whether the boxes
// need touching.
void SenderView::refreshPickers() {
    const auto& panel = session_.receiverPanel();
    QStringList shapeTexts;
    QList<QVariant> shapeData;
    int currentShape = -1;
    for (const auto shape : sender::DisplayShape::allCases) {
        // The shape below the notch is offered only when the receiver's panel has one.
        if (shape == sender::DisplayShape::belowNotch && panel.notchHeight <= 0) {
            continue;
        }
        // The size before the append is the index this shape is about to get: with two entries
        // already listed, it becomes 2.
        if (shape == session_.shape()) {
            currentShape = static_cast<int>(shapeTexts.size());
        }
        shapeTexts << QString::fromStdString(sender::DisplayShape(shape).title(panel));
        shapeData << QVariant(static_cast<int>(shape));
    }
    setItems(shape_, shapeTexts, shapeData, currentShape);

    // The receiver in use shows, else the one the next attempt takes.
    const auto& status = session_.status();
    // While connecting or connected, the status text is the receiver's name and outranks the
    // stored preference.
    const bool inUse = status.kind() == Case::connected || status.kind() == Case::connecting;
    const auto& receivers = session_.receivers();
    std::optional<std::string> shown =
        inUse ? std::optional<std::string>(status.text()) : session_.preferredReceiver();
    // A name no longer in the list gives way to the first one: with "B" preferred and "A" and "C"
    // found, "A" shows. This affects the box alone, and the session's preference stays as it was.
    // With no receivers, nothing is selected.
    if (!shown || std::find(receivers.begin(), receivers.end(), *shown) == receivers.end()) {
        shown = receivers.empty() ? std::nullopt : std::optional<std::string>(receivers.front());
    }
    QStringList names;
    QList<QVariant> nameData;
    int currentName = -1;
    for (const auto& name : receivers) {
        // An empty optional equals no name, so currentName then stays -1.
        if (shown == name) {
            currentName = static_cast<int>(names.size());
        }
        names << QString::fromStdString(name);
        nameData << QVariant(QString::fromStdString(name));
    }
    setItems(receiver_, names, nameData, currentName);
}

} // namespace orvane::ui

/*
 * Ties the controls to stored values through two one-way paths. A user's change goes from the
 * control's signal straight to the defaults or the autostart entry; refresh() goes the other way,
 * reading everything back and setting the controls with their signals blocked. The constructor
 * connects the signals, runs refresh() once and then observes the defaults, so later changes take
 * that second path. Start at login has no default behind it: refresh() asks Autostart for its
 * state.
 */
#include "ui/SettingsView.h"

#include "platform/Log.h"
#include "settings/SharedSettingsStore.h"
#include "ui/Autostart.h"
#include "ui/ConnectionNotices.h"
#include "ui/InfoSection.h"
#include "ui/Style.h"
#include "ui/Switch.h"
#include "ui/ValueFormat.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace orvane::ui {

namespace {

using settings::SharedSettingsStore;

// A section's rounded panel, with a little room above its first row and below its last.
InfoSection* group() {
    auto* section = new InfoSection;
    section->setVerticalPadding(4);
    return section;
}

// A setting's row: its title and explanation on the left, its control on the right.
QWidget* settingRow(const QString& title, const QString& explanation, QWidget* control) {
    auto* row = new QWidget;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(Style::label(title, Style::body()));
    auto* note = Style::label(explanation, Style::callout(), true);
    note->setWordWrap(true);
    texts->addWidget(note);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 9, 0, 9);
    line->setSpacing(16);
    // The stretch of 1 gives the texts the spare width, so the control keeps its own size at the
    // right edge.
    line->addLayout(texts, 1);
    line->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

QLabel* sectionTitle(const QString& text) {
    auto* label = Style::label(text, Style::headline());
    label->setContentsMargins(4, 0, 0, 0);
    return label;
}

} // namespace

SettingsView::SettingsView(platform::Defaults& defaults, QWidget* parent)
    : QWidget(parent)
    , defaults_(defaults)
    , smoothMotion_(new Switch)
    , margin_(new QComboBox)
    , fixedRefreshRate_(new Switch)
    , showsStatistics_(new Switch)
    , developerMode_(new Switch)
    , startAtLogin_(new Switch)
    , notifications_(new Switch)
    , startAtLoginError_(Style::label(QString(), Style::caption(), true)) {
    setWindowTitle("Orvane Settings");
    // Both heightForWidth(500) calls depend on this width, because the wrapped explanations need
    // more lines in a narrower window. Change the three numbers together.
    setFixedWidth(500);
    for (std::int64_t millis : settings::smoothMotionFloorChoices) {
        // The item carries the number of milliseconds next to its text, and the handler and
        // refresh() work with that number alone. It is stored as qlonglong because refresh()
        // searches with the same type; std::int64_t can be a different one, such as long on 64-bit
        // Linux.
        margin_->addItem(QString::fromStdString(ValueFormat::floorChoice(millis)),
                         QVariant::fromValue<qlonglong>(millis));
    }
    margin_->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    auto* display = group();
    display->addRow(settingRow("Smooth Motion",
                               "Shows each frame on the other laptop spaced exactly as your computer drew "
                               "it, so scrolling stays even. "
                               "Adds a little delay.",
                               smoothMotion_));
    display->addRow(settingRow(
        "Smoothness margin",
        "More gives the slowest frames room to arrive on time; less keeps the pointer a touch snappier.",
        margin_));
    display->addRow(settingRow("Hold the display at 120 Hz",
                               "Keeps the other laptop's screen at 120 Hz while it shows this computer's "
                               "display, so the desktop never "
                               "slows it to 60 Hz.",
                               fixedRefreshRate_));
    auto* statistics = group();
    statistics->addRow(settingRow(
        "Show statistics",
        "Adds frame rates and the delay, part by part, to the Orvane window on the computer you work on, "
        "and the display laptop's own figures to its window.",
        showsStatistics_));
    auto* footer = Style::label("Display and statistics settings are kept the same on both computers.",
                                Style::caption(), true);
    footer->setContentsMargins(4, 0, 0, 0);
    footer->setWordWrap(true);
    auto* desktop = group();
    desktop->addRow(settingRow("Start Orvane at login",
                               "Opens Orvane in the chosen role whenever you log in on this computer, "
                               "for a display laptop that is ready as soon as it is on.",
                               startAtLogin_));
    desktop->addRow(settingRow("Notify when a display connects or drops",
                               "Shows a desktop notification when the other computer connects, and when "
                               "the connection is lost.",
                               notifications_));
    startAtLoginError_->setWordWrap(true);
    startAtLoginError_->setContentsMargins(4, 0, 0, 0);
    // Hidden before the height is worked out, so an empty error line takes no room in the window.
    startAtLoginError_->hide();
    auto* developer = group();
    developer->addRow(settingRow("Developer mode", "Adds the Develop menu, with tools for measuring Orvane.",
                                 developerMode_));

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(6);
    stack->addWidget(sectionTitle("Display"));
    stack->addWidget(display);
    stack->addSpacing(14);
    stack->addWidget(sectionTitle("Statistics"));
    stack->addWidget(statistics);
    stack->addWidget(footer);
    stack->addSpacing(14);
    stack->addWidget(sectionTitle("Desktop"));
    stack->addWidget(desktop);
    stack->addWidget(startAtLoginError_);
    stack->addSpacing(14);
    stack->addWidget(developer);
    // 500 wide; the height follows the content at that width.
    setFixedHeight(stack->hasHeightForWidth() ? stack->heightForWidth(500) : stack->sizeHint().height());

    // The lambda copies the string_view, not the characters, so a key passed here must outlive the
    // view, as developerModeKey does. Each switch writes only its own key.
    auto bind = [this](Switch* control, std::string_view key) {
        connect(control, &QAbstractButton::toggled, this,
                [this, key](bool on) { defaults_.setBoolean(key, on); });
    };
    bind(smoothMotion_, SharedSettingsStore::smoothMotionKey);
    bind(fixedRefreshRate_, SharedSettingsStore::fixedRefreshRateKey);
    bind(showsStatistics_, SharedSettingsStore::showsStatisticsKey);
    bind(developerMode_, developerModeKey);
    bind(notifications_, ConnectionNotices::settingKey);
    // The switch has already moved when this runs, but the autostart entry may not have followed.
    // On failure the reason is shown and logged, and refresh() then sets the switch to what
    // Autostart reports, so it does not stay on for an entry that could not be written. A later
    // success hides the message again.
    connect(startAtLogin_, &QAbstractButton::toggled, this, [this](bool on) {
        std::string error;
        const bool done = Autostart::set(on, QCoreApplication::applicationFilePath().toStdString(), error);
        startAtLoginError_->setText(QString::fromStdString(error));
        startAtLoginError_->setVisible(!done);
        // The window's height is fixed, so it has to be worked out again whenever the error line
        // appears or goes; otherwise the line would squeeze the rows or leave a gap.
        setFixedHeight(layout()->hasHeightForWidth() ? layout()->heightForWidth(500)
                                                     : layout()->sizeHint().height());
        if (!done) {
            platform::Log::error(platform::LogCategory::app, error);
        }
        refresh();
    });
    // activated comes only from a user's choice, unlike currentIndexChanged, which
    // setCurrentIndex() would also set off.
    connect(margin_, &QComboBox::activated, this, [this](int index) {
        defaults_.setInteger(SharedSettingsStore::smoothMotionFloorMillisKey,
                             margin_->itemData(index).toLongLong());
    });

    refresh();
    observation_ = defaults_.observe([this] { refresh(); });
}

void SettingsView::refresh() {
    const auto shared = SharedSettingsStore::load(defaults_);
    auto show = [](Switch* control, bool on) {
        // Without the blocker, setChecked() would emit toggled on a change of state, and the
        // handlers would write the value back or, for startAtLogin_, run Autostart::set() again.
        const QSignalBlocker quiet(control);
        control->setChecked(on);
    };
    show(smoothMotion_, shared.smoothMotion);
    show(fixedRefreshRate_, shared.fixedRefreshRate);
    show(showsStatistics_, shared.showsStatistics);
    show(developerMode_, defaults_.flag(developerModeKey));
    show(notifications_, ConnectionNotices::enabled(defaults_));
    show(startAtLogin_, Autostart::isOn());

    // The stored value, not the one the pipeline works with: a value outside the choices selects
    // nothing until the user picks one.
    const auto stored = defaults_.value(SharedSettingsStore::smoothMotionFloorMillisKey);
    // With nothing stored, the value that load() supplies is looked up; a stored integer is looked
    // up as it is. A stored value of another type leaves the index at -1, which clears the box.
    int index = -1;
    if (!stored) {
        index = margin_->findData(QVariant::fromValue<qlonglong>(shared.smoothMotionFloorMillis));
    } else if (const auto* millis = std::get_if<std::int64_t>(&*stored)) {
        index = margin_->findData(QVariant::fromValue<qlonglong>(*millis));
    }
    {
        const QSignalBlocker quiet(margin_);
        margin_->setCurrentIndex(index);
    }
    // The margin still shows its choice while Smooth Motion is off, but it cannot be changed.
    margin_->setEnabled(shared.smoothMotion);
}

QString SettingsView::startAtLoginError() const {
    // isHidden() tells whether the label itself was hidden, so the answer is right even while the
    // window is not on screen; isVisible() would be false then.
    return startAtLoginError_->isHidden() ? QString() : startAtLoginError_->text();
}

} // namespace orvane::ui

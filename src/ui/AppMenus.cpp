/*
 * Builds the menus once, in the constructor, and afterwards only changes their labels, enabled
 * states and presence in the bar. A triggered item runs a hook supplied by the application, except
 * the update check, which goes straight to the updater. State comes back three ways: the updater's
 * signals, the observed defaults store, and the setters the application calls.
 */
#include "ui/AppMenus.h"

#include "ui/SettingsView.h"
#include "ui/UpdateDialog.h"
#include "ui/Updater.h"

namespace orvane::ui {

namespace {
// An empty std::function throws when called, so the check makes an item whose hook was left unset
// do nothing.
void call(const std::function<void()>& hook) {
    if (hook) {
        hook();
    }
}
} // namespace

AppMenus::AppMenus(QMenuBar& bar, platform::Defaults& defaults, Updater& updater, MenuHooks hooks,
                   QObject* parent)
    : QObject(parent)
    , bar_(bar)
    , defaults_(defaults)
    , updater_(updater)
    , hooks_(std::move(hooks))
    , application_(bar.addMenu("Orvane"))
    , develop_(new QMenu("Develop", &bar))
    , help_(new QMenu("Help", &bar)) {
    checkForUpdates_ = application_->addAction("Check for Updates…");
    // The menu shows why the item is off.
    application_->setToolTipsVisible(true);
    connect(checkForUpdates_, &QAction::triggered, this, [this] { updater_.checkForUpdates(); });
    application_->addSeparator();
    settings_ = application_->addAction("Settings…");
    settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings_, &QAction::triggered, this, [this] { call(hooks_.showSettings); });
    application_->addSeparator();
    auto* quit = application_->addAction("Quit Orvane");
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, [this] { call(hooks_.quit); });

    startLoopback_ = develop_->addAction("Start Loopback Test");
    connect(startLoopback_, &QAction::triggered, this, [this] { call(hooks_.startLoopback); });
    develop_->addSeparator();
    latencyClock_ = develop_->addAction("Show Latency Clock");
    latencyClock_->setShortcut(latencyClockShortcut());
    connect(latencyClock_, &QAction::triggered, this, [this] { call(hooks_.toggleLatencyClock); });
    recordFrameTiming_ = develop_->addAction("Record Frame Timing");
    recordFrameTiming_->setShortcut(frameTimingShortcut());
    connect(recordFrameTiming_, &QAction::triggered, this, [this] { call(hooks_.recordFrameTiming); });
    develop_->addSeparator();
    openStatisticsFolder_ = develop_->addAction("Open Statistics Folder");
    connect(openStatisticsFolder_, &QAction::triggered, this, [this] { call(hooks_.openStatisticsFolder); });

    userGuide_ = help_->addAction("Orvane User Guide");
    userGuide_->setShortcut(QKeySequence::HelpContents);
    connect(userGuide_, &QAction::triggered, this, [this] { call(hooks_.userGuide); });
    help_->addSeparator();
    about_ = help_->addAction("About Orvane");
    connect(about_, &QAction::triggered, this, [this] { call(hooks_.about); });
    bar_.addMenu(help_);

    // The signal reports only later changes, so the current state is read once here; the
    // developer-mode flag below gets the same treatment before it is observed.
    followUpdater(updater_.canCheckForUpdates());
    connect(&updater_, &Updater::canCheckForUpdatesChanged, this, &AppMenus::followUpdater);
    connect(&updater_, &Updater::finished, this, &AppMenus::showUpdateResult);

    setLoopback(false);
    setFrameTiming(false, false);
    followDeveloperMode();
    observation_ = defaults_.observe([this] { followDeveloperMode(); });
}

void AppMenus::followUpdater(bool canCheck) {
    checkForUpdates_->setEnabled(canCheck);
    // Off during a check too; only a missing feed needs explaining.
    const bool noFeed = !canCheck && !updater_.feedURL().isValid();
    // With an empty tip QAction falls back to the item's own text, so the note goes away as soon
    // as a check is possible or a valid feed exists.
    checkForUpdates_->setToolTip(noFeed ? noFeedNote : QString());
    checkForUpdates_->setStatusTip(noFeed ? noFeedNote : QString());
}

void AppMenus::setLoopback(bool isLoopback) {
    startLoopback_->setEnabled(!isLoopback);
}

// Connected and idle enables the item; connected and recording disables it under the "Recording"
// label; disconnected disables it whichever label it has.
void AppMenus::setFrameTiming(bool connected, bool recording) {
    recordFrameTiming_->setText(recording ? "Recording Frame Timing…" : "Record Frame Timing");
    recordFrameTiming_->setEnabled(connected && !recording);
}

// Asks the bar itself instead of keeping a separate flag, so the answer can't drift from what is
// shown.
bool AppMenus::hasDevelopMenu() const {
    return bar_.actions().contains(develop_->menuAction());
}

void AppMenus::followDeveloperMode() {
    const bool wanted = defaults_.flag(SettingsView::developerModeKey);
    // Store notifications also arrive for other keys; the bar is touched only when the flag and
    // the menu's presence disagree.
    if (wanted == hasDevelopMenu()) {
        return;
    }
    if (wanted) {
        // Before Help, which stays last.
        bar_.insertMenu(help_->menuAction(), develop_);
    } else {
        // Only detaches the menu: the bar remains its parent, so its items keep receiving state
        // while hidden and are current when it returns.
        bar_.removeAction(develop_->menuAction());
    }
}

void AppMenus::showUpdateResult() {
    const auto& result = updater_.lastResult();
    if (!result) {
        return;
    }
    // open() returns at once, so the dialog has to live on the heap; closing it deletes it.
    auto* dialog = new UpdateDialog(*result, bar_.window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace orvane::ui

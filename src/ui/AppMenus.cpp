#include "ui/AppMenus.h"

#include "ui/SettingsView.h"
#include "ui/UpdateDialog.h"
#include "ui/Updater.h"

namespace orvane::ui {

namespace {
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
    , develop_(new QMenu("Develop", &bar)) {
    auto* about = application_->addAction("About Orvane");
    connect(about, &QAction::triggered, this, [this] { call(hooks_.about); });
    checkForUpdates_ = application_->addAction("Check for Updates…");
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

    checkForUpdates_->setEnabled(updater_.canCheckForUpdates());
    connect(&updater_, &Updater::canCheckForUpdatesChanged, checkForUpdates_, &QAction::setEnabled);
    connect(&updater_, &Updater::finished, this, &AppMenus::showUpdateResult);

    setLoopback(false);
    setFrameTiming(false, false);
    followDeveloperMode();
    observation_ = defaults_.observe([this] { followDeveloperMode(); });
}

void AppMenus::setLoopback(bool isLoopback) {
    startLoopback_->setEnabled(!isLoopback);
}

void AppMenus::setFrameTiming(bool connected, bool recording) {
    recordFrameTiming_->setText(recording ? "Recording Frame Timing…" : "Record Frame Timing");
    recordFrameTiming_->setEnabled(connected && !recording);
}

bool AppMenus::hasDevelopMenu() const {
    return bar_.actions().contains(develop_->menuAction());
}

void AppMenus::followDeveloperMode() {
    const bool wanted = defaults_.flag(SettingsView::developerModeKey);
    if (wanted == hasDevelopMenu()) {
        return;
    }
    if (wanted) {
        bar_.addMenu(develop_);
    } else {
        bar_.removeAction(develop_->menuAction());
    }
}

void AppMenus::showUpdateResult() {
    const auto& result = updater_.lastResult();
    if (!result) {
        return;
    }
    auto* dialog = new UpdateDialog(*result, bar_.window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace orvane::ui

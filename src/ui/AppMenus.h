#pragma once

#include "platform/Defaults.h"
#include "ui/MenuHooks.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QObject>

namespace orvane::ui {

class Updater;

// The menu bar's commands: the application menu (About, "Check for Updates…", Settings, Quit)
// and the "Develop" menu, which is in the bar exactly while "developerMode" is on. Its items'
// labels and enabled states follow what the application tells it (the loopback test, the
// sender's connection and its frame-timing recording).
class AppMenus : public QObject {
    Q_OBJECT
public:
    // Ctrl stands for Command and Alt for Option.
    static QKeySequence latencyClockShortcut() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L); }
    static QKeySequence frameTimingShortcut() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T); }

    AppMenus(QMenuBar& bar, platform::Defaults& defaults, Updater& updater, MenuHooks hooks,
             QObject* parent = nullptr);

    void setLoopback(bool isLoopback);
    // The sender is connected; it is recording frame timing.
    void setFrameTiming(bool connected, bool recording);

    bool hasDevelopMenu() const;
    QMenu* applicationMenu() const { return application_; }
    QMenu* developMenu() const { return develop_; }
    QAction* checkForUpdates() const { return checkForUpdates_; }
    QAction* settings() const { return settings_; }
    QAction* startLoopback() const { return startLoopback_; }
    QAction* latencyClock() const { return latencyClock_; }
    QAction* recordFrameTiming() const { return recordFrameTiming_; }
    QAction* openStatisticsFolder() const { return openStatisticsFolder_; }

private:
    void followDeveloperMode();
    void showUpdateResult();

    QMenuBar& bar_;
    platform::Defaults& defaults_;
    Updater& updater_;
    MenuHooks hooks_;
    QMenu* application_;
    QMenu* develop_;
    QAction* checkForUpdates_;
    QAction* settings_;
    QAction* startLoopback_;
    QAction* latencyClock_;
    QAction* recordFrameTiming_;
    QAction* openStatisticsFolder_;
    platform::Defaults::Observation observation_;
};

} // namespace orvane::ui

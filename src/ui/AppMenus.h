#pragma once

#include "platform/Defaults.h"
#include "ui/MenuHooks.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QObject>

namespace orvane::ui {

class Updater;

// The menu bar's commands: the application menu ("Check for Updates…", Settings, Quit), the
// "Develop" menu, which is in the bar exactly while "developerMode" is on, and the "Help" menu
// (the user's guide, About). The Develop items' labels and enabled states follow what the
// application tells it (the loopback test, the sender's connection and its frame-timing
// recording).
class AppMenus : public QObject {
    Q_OBJECT
public:
    // Ctrl+Shift and a letter: desktops keep Super and Ctrl+Alt for themselves (Ctrl+Alt+L locks
    // the screen on KDE and Xfce, Ctrl+Alt+T opens a terminal on Ubuntu) and bind no Ctrl+Shift
    // letter, so these reach the window wherever it runs.
    static QKeySequence latencyClockShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L); }
    static QKeySequence frameTimingShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T); }
    // Why "Check for Updates…" is off while no feed is set.
    static constexpr const char* noFeedNote =
        "Off: no update feed is set. Its address goes under \"updateFeedURL\" in "
        "~/.config/orvane/defaults.json (see the user's guide).";

    AppMenus(QMenuBar& bar, platform::Defaults& defaults, Updater& updater, MenuHooks hooks,
             QObject* parent = nullptr);

    void setLoopback(bool isLoopback);
    // The sender is connected; it is recording frame timing.
    void setFrameTiming(bool connected, bool recording);

    bool hasDevelopMenu() const;
    QMenu* applicationMenu() const { return application_; }
    QMenu* developMenu() const { return develop_; }
    QMenu* helpMenu() const { return help_; }
    QAction* userGuide() const { return userGuide_; }
    QAction* about() const { return about_; }
    QAction* checkForUpdates() const { return checkForUpdates_; }
    QAction* settings() const { return settings_; }
    QAction* startLoopback() const { return startLoopback_; }
    QAction* latencyClock() const { return latencyClock_; }
    QAction* recordFrameTiming() const { return recordFrameTiming_; }
    QAction* openStatisticsFolder() const { return openStatisticsFolder_; }

private:
    void followDeveloperMode();
    void showUpdateResult();
    void followUpdater(bool canCheck);

    QMenuBar& bar_;
    platform::Defaults& defaults_;
    Updater& updater_;
    MenuHooks hooks_;
    QMenu* application_;
    QMenu* develop_;
    QMenu* help_;
    QAction* userGuide_;
    QAction* about_;
    QAction* checkForUpdates_;
    QAction* settings_;
    QAction* startLoopback_;
    QAction* latencyClock_;
    QAction* recordFrameTiming_;
    QAction* openStatisticsFolder_;
    platform::Defaults::Observation observation_;
};

} // namespace orvane::ui

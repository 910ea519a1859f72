#pragma once

#include "program/ProgramOptions.h"

#include <QApplication>
#include <QStringList>
#include <memory>
#include <string>

namespace orvane::app {
class AppModel;
}
namespace orvane::platform {
class TaskCancellation;
class UserDefaultsStore;
} // namespace orvane::platform
namespace orvane::platform::qt {
class DesktopNotifications;
}
namespace orvane::ui {
class AppMenus;
class ConnectionNotices;
class LatencyClock;
class TrayIcon;
class SettingsView;
class Updater;
} // namespace orvane::ui

namespace orvane::program {

class MainWindow;
class QuitSignals;
class SingleInstance;
class StatisticsTotals;

// The application, one per user and display (a later start hands over to it): the user
// defaults, the updater (started at once), the model (made once and kept for the life of the
// process), the main window with its menus, the Settings window, the Develop menu's tools and
// the relaunch. Main thread.
class OrvaneApp : public QApplication {
    Q_OBJECT

public:
    static constexpr const char* desktopFileName = "org.orvane.Orvane";
    static constexpr const char* projectLink = "https://orvane.org";

    // argc and argv must outlive the application; Qt's own options are taken out of them.
    OrvaneApp(int& argc, char** argv);
    ~OrvaneApp() override;

    // Sets everything up, shows the main window and runs the main loop; the exit status.
    int run(const ProgramOptions& options);

    app::AppModel& model();
    MainWindow* mainWindow() const { return mainWindow_.get(); }

    // The application's Quit: the statistics printed when asked for, both sessions stopped,
    // every window closed, then the main loop ends.
    void quitCleanly();

protected:
    // A QEvent::Quit (the desktop's session, the receiver's full-screen window on Ctrl+Q) quits
    // cleanly, as the Quit menu item does.
    bool event(QEvent* event) override;

private:
    void showAbout();
    void showUserGuide();
    void showSettings();
    void reopen();
    void followSender();
    // Brings the main window (when it is shown) back to the front once the receiver's picture
    // leaves the screen, so that the user sees why.
    void followReceiver();
    void tellWhereToStartPrograms();
    void showForAnotherStart(const QStringList& arguments);

    ProgramOptions options_;
    // What the launch step reads: this process's arguments, then those of the latest start that
    // handed over to it.
    QStringList launchArguments_;
    std::unique_ptr<SingleInstance> instance_;
    std::shared_ptr<platform::TaskCancellation> cancellation_;
    std::unique_ptr<platform::UserDefaultsStore> defaults_;
    std::unique_ptr<ui::Updater> updater_;
    std::unique_ptr<app::AppModel> model_;
    std::unique_ptr<StatisticsTotals> totals_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<ui::AppMenus> menus_;
    std::unique_ptr<ui::SettingsView> settings_;
    std::unique_ptr<ui::LatencyClock> latencyClock_;
    std::unique_ptr<QuitSignals> quitSignals_;
    std::unique_ptr<platform::qt::DesktopNotifications> notifications_;
    std::unique_ptr<ui::ConnectionNotices> notices_;
    std::unique_ptr<ui::TrayIcon> tray_;
    std::string backend_;
    bool quitting_ = false;
    bool receiverShown_ = false;
};

} // namespace orvane::program

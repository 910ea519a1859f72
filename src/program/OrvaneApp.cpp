/*
 * Runs the application from its start to its end: it claims the single instance, builds the store,
 * the model and the windows, and connects the sessions' signals to the menus and notices. A start
 * handed over to a running instance returns before any of that is built. Every way of quitting
 * leads to quitCleanly(), which works once, guarded by quitting_. Members refer to one another, so
 * both the order in run() and that in the destructor matter.
 */
#include "program/OrvaneApp.h"

#include "app/AppModel.h"
#include "platform/Log.h"
#include "platform/Numbers.h"
#include "platform/StderrLogSink.h"
#include "platform/TaskCancellation.h"
#include "platform/Version.h"
#include "platform/qt/DesktopNotifications.h"
#include "platform/qt/UserDefaultsStore.h"
#include "program/MainWindow.h"
#include "program/QuitSignals.h"
#include "program/SessionPlatforms.h"
#include "program/SingleInstance.h"
#include "program/StatisticsTotals.h"
#include "sender/VirtualDisplay.h"
#include "ui/AppMenus.h"
#include "ui/ConnectionNotices.h"
#include "ui/ContentView.h"
#include "ui/LatencyClock.h"
#include "ui/MenuHooks.h"
#include "ui/Relaunch.h"
#include "ui/SettingsView.h"
#include "ui/StatisticsFolderOpener.h"
#include "ui/TrayIcon.h"
#include "ui/Updater.h"
#include "ui/UserGuide.h"

#include <QEvent>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>

namespace orvane::program {

using platform::Log;
using platform::LogCategory;

// Qt keeps the reference to argc and the pointer argv, so both must stay valid as long as this
// object.
OrvaneApp::OrvaneApp(int& argc, char** argv)
    : QApplication(argc, argv) {
    // Qt has adopted the environment's locale; numbers keep "." (dates may follow the locale).
    platform::Numbers::useFullStops();
    setApplicationName("Orvane");
    setApplicationVersion(platform::version);
    setDesktopFileName(desktopFileName);
    // Closing the main window leaves the sessions running, and the receiver's own windows come
    // and go with its session: only Quit ends the application.
    setQuitOnLastWindowClosed(false);
}

OrvaneApp::~OrvaneApp() {
    // Windows before the model they show, the model before the store it reads.
    tray_.reset();
    // notices_ calls into notifications_, so it goes first.
    notices_.reset();
    notifications_.reset();
    settings_.reset();
    // The menus were built on the main window's menu bar and refer to the store and the updater,
    // so they go before all three.
    menus_.reset();
    mainWindow_.reset();
    latencyClock_.reset();
    totals_.reset();
    model_.reset();
    updater_.reset();
    defaults_.reset();
    // After quitCleanly() this is already null and the reset does nothing.
    instance_.reset();
}

// Builds the model on first use. It reads defaults_ and passes cancellation_ on, so run() has to
// have set both before the first call. backend_ is set here as well.
app::AppModel& OrvaneApp::model() {
    if (!model_) {
        auto made = SessionPlatforms::make(*defaults_, cancellation_);
        backend_ = made.backend;
        model_ = std::make_unique<app::AppModel>(*defaults_, std::move(made.platforms));
    }
    return *model_;
}

int OrvaneApp::run(const ProgramOptions& options) {
    options_ = options;
    if (options_.logToStderr) {
        platform::Log::setSink(std::make_shared<platform::StderrLogSink>());
    }
    // Qt has taken its own options out of this list. It is both what claim() offers to a running
    // instance and what the first launch step reads.
    launchArguments_ = QCoreApplication::arguments();
    instance_ = std::make_unique<SingleInstance>(
        qEnvironmentVariable("XDG_RUNTIME_DIR"),
        SingleInstance::displayKey(platformName(), qEnvironmentVariable("WAYLAND_DISPLAY"),
                                   qEnvironmentVariable("DISPLAY")),
        [this](const QStringList& arguments) { showForAnotherStart(arguments); });
    // Decided before the store and the model exist. A start that was handed over ends with 0 and
    // one that got no answer with 1; the other two outcomes carry on as the application.
    switch (instance_->claim(launchArguments_)) {
    case SingleInstance::Outcome::handedOver:
        Log::info(LogCategory::app, "Orvane is already running; showing its window");
        return 0;
    case SingleInstance::Outcome::unanswered:
        return 1;
    case SingleInstance::Outcome::first:
    case SingleInstance::Outcome::alone:
        break;
    }

    cancellation_ = std::make_shared<platform::TaskCancellation>();
    defaults_ = std::make_unique<platform::UserDefaultsStore>();
    updater_ = std::make_unique<ui::Updater>(*defaults_, platform::version);
    latencyClock_ = std::make_unique<ui::LatencyClock>();
    quitSignals_ = std::make_unique<QuitSignals>([this] { quitCleanly(); });

    app::AppModel& m = model();
    totals_ = std::make_unique<StatisticsTotals>(m.sender(), m.receiver());
    connect(&m.sender(), &session::SenderSession::displaySizeChanged, this,
            [this] { tellWhereToStartPrograms(); });

    // launchArguments_ is read when the step runs, not here, so a later start's arguments are used
    // once showForAnotherStart() has stored them.
    mainWindow_ = std::make_unique<MainWindow>([this] { model().resumeAtLaunch(launchArguments_); });

    ui::MenuHooks hooks;
    hooks.about = [this] { showAbout(); };
    hooks.userGuide = [this] { showUserGuide(); };
    hooks.showSettings = [this] { showSettings(); };
    hooks.quit = [this] { quitCleanly(); };
    hooks.startLoopback = [this] { model().startLoopback(); };
    hooks.toggleLatencyClock = [this] { latencyClock_->toggle(); };
    hooks.recordFrameTiming = [this] { model().sender().startTimingRecording(10); };
    hooks.openStatisticsFolder = [] { ui::StatisticsFolderOpener::open(); };
    menus_ = std::make_unique<ui::AppMenus>(*mainWindow_->menuBar(), *defaults_, *updater_, std::move(hooks));
    connect(&m, &app::AppModel::isLoopbackChanged, menus_.get(),
            [this] { menus_->setLoopback(model().isLoopback()); });
    connect(&m.sender(), &session::SenderSession::statusChanged, menus_.get(), [this] { followSender(); });
    connect(&m.sender(), &session::SenderSession::isRecordingTimingChanged, menus_.get(),
            [this] { followSender(); });
    connect(&m.receiver(), &session::ReceiverSession::statusChanged, this, [this] { followReceiver(); });
    // The signals connected above report only changes, so the present state is set once by hand,
    // here and in followSender().
    menus_->setLoopback(m.isLoopback());
    followSender();

    mainWindow_->setContent(new ui::ContentView(m, *defaults_, [this] { reopen(); }));

    // The desktop around the window: a tray icon to come back by, and a notice when a display
    // connects or drops.
    notifications_ = std::make_unique<platform::qt::DesktopNotifications>();
    // The callback uses notifications_, which is why that is made first.
    notices_ = std::make_unique<ui::ConnectionNotices>(
        m, *defaults_, [this](const ui::ConnectionNotices::Notice& notice) {
            notifications_->notify(notice.summary, notice.body);
        });
    // Made whatever the desktop offers now: on X11 a tray that comes up after Orvane (a start at
    // login) still gets the icon.
    tray_ = std::make_unique<ui::TrayIcon>(
        m, [this] { mainWindow_->showAgain(); }, [this] { quitCleanly(); });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        Log::info(LogCategory::app,
                  "The desktop shows no tray now (on X11 the icon appears once one starts)");
    }

    // The option is in seconds and may have a fraction: 2.5 becomes 2500 ms, and anything below a
    // whole millisecond is cut off.
    if (options_.quitAfter) {
        QTimer::singleShot(std::chrono::milliseconds(static_cast<std::int64_t>(*options_.quitAfter * 1000)),
                           this, [this] { quitCleanly(); });
    }
    Log::info(LogCategory::app, std::string("Orvane ") + platform::version + " started");
    // Showing the window only queues the launch step; it runs once exec() below turns the event
    // loop.
    mainWindow_->show();
    return exec();
}

// A private server is not part of the desktop: the way to put windows on it is to start
// programs there.
void OrvaneApp::tellWhereToStartPrograms() {
    const auto display = model().sender().display();
    // The signal can come when there is no display, and only the "headless" backend has a server
    // whose name and authority file the user needs to be told.
    if (backend_ != "headless" || !display) {
        return;
    }
    const auto connection = display->connection();
    Log::info(LogCategory::app,
              "The virtual display is a private X server; start programs there with DISPLAY=" +
                  connection.name + " XAUTHORITY=" + connection.authorityFile);
}

void OrvaneApp::showForAnotherStart(const QStringList& arguments) {
    // Another start can be reported while this one is still being built or is already quitting;
    // without a window to show, it is ignored.
    if (quitting_ || !mainWindow_) {
        return;
    }
    // Stored before showAgain(), whose queued launch step reads them; in the other order the code
    // would depend on that step being late.
    launchArguments_ = arguments;
    mainWindow_->showAgain();
}

// Called for changes of either the status or the recording, so it passes both on each time; the
// menu item depends on the two together.
void OrvaneApp::followSender() {
    const auto& sender = model().sender();
    menus_->setFrameTiming(sender.status().kind() == session::SenderSession::Status::Case::connected,
                           sender.isRecordingTiming());
}

bool OrvaneApp::event(QEvent* event) {
    // quit() itself comes through here with a Quit event: that one ends the loop.
    if (event->type() == QEvent::Quit && !quitting_) {
        quitCleanly();
        return true;
    }
    return QApplication::event(event);
}

// Brings the main window to the front when the receiver's picture goes away. receiverShown_
// remembers the previous state, so only the change counts: from showing to paused nothing happens,
// from paused to any other state but showing the window is raised once, and further changes among
// those other states leave it alone.
void OrvaneApp::followReceiver() {
    using Case = session::ReceiverSession::Status::Case;
    const auto kind = model().receiver().status().kind();
    const bool shown = kind == Case::showing || kind == Case::paused;
    // A main window that the user has closed is not visible and stays hidden.
    if (receiverShown_ && !shown && !quitting_ && mainWindow_ && mainWindow_->isVisible()) {
        mainWindow_->raise();
        mainWindow_->activateWindow();
    }
    receiverShown_ = shown;
}

// Reached from the menu, the tray, signals, the timer, a relaunch and Quit events. Members are
// tested before use because a quit may come before run() has made them.
void OrvaneApp::quitCleanly() {
    if (quitting_) {
        return;
    }
    // Set before anything is torn down, so that status changes and Quit events caused by the steps
    // below find it and neither raise the window nor start a second round.
    quitting_ = true;
    // A start from now on is a new instance, not a hand-over to this one.
    instance_.reset();
    // Printed before the sessions are stopped, so that it shows their status as it was when the
    // quit came.
    if (options_.printStatistics && totals_ && model_) {
        const auto& sender = model_->sender().status();
        const auto& receiver = model_->receiver().status();
        std::printf("sender status: %s%s%s\n", sender.name(), sender.text().empty() ? "" : ": ",
                    sender.text().c_str());
        std::printf("receiver status: %s%s%s\n", receiver.name(), receiver.text().empty() ? "" : ": ",
                    receiver.text().c_str());
        std::fputs(totals_->text().c_str(), stdout);
        // Output to a pipe or a file is buffered, so it is pushed out before the sessions are
        // stopped.
        std::fflush(stdout);
    }
    if (model_) {
        model_->sender().stop();
        model_->receiver().stop();
    }
    // Comes after the sessions were told to stop; the platforms made in model() share this object,
    // so work of theirs that watches it learns of the end.
    if (cancellation_) {
        cancellation_->cancel();
    }
    closeAllWindows();
    Log::info(LogCategory::app, "Orvane quits");
    quit();
}

void OrvaneApp::showAbout() {
    // Both places marked %2 are filled by the one link, as the target and as the visible text.
    QMessageBox::about(mainWindow_.get(), "About Orvane",
                       QString("<p><b>Orvane %1</b></p>"
                               "<p>Use a second laptop as an extended display.</p>"
                               "<p>Licensed under the Apache License, Version 2.0.</p>"
                               "<p><a href=\"%2\">%2</a></p>")
                           .arg(platform::version, projectLink));
}

void OrvaneApp::showUserGuide() {
    QString error;
    // open() explains a failure through `error`, which goes both to the log and to the user.
    if (!ui::UserGuide::open(applicationDirPath().toStdString(), error)) {
        Log::error(LogCategory::app, error.toStdString());
        QMessageBox::warning(mainWindow_.get(), "Orvane User Guide", error);
    }
}

void OrvaneApp::showSettings() {
    // Made on first use and kept, so later calls show the same view again.
    if (!settings_) {
        settings_ = std::make_unique<ui::SettingsView>(*defaults_);
        settings_->setWindowTitle("Settings");
    }
    settings_->show();
    // show() does nothing for a view that is already open behind other windows, so it is also
    // raised and activated.
    settings_->raise();
    settings_->activateWindow();
}

void OrvaneApp::reopen() {
    // The relaunch is given the ordinary quit, so this instance ends by the same steps and gives
    // up its claim as the single instance.
    ui::Relaunch::run([this] { quitCleanly(); });
}

} // namespace orvane::program

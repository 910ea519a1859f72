#pragma once

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

namespace orvane::app {
class AppModel;
}

namespace orvane::ui {

// Orvane in the desktop's tray (a StatusNotifierItem where the desktop has a watcher for them,
// the older tray protocol on X11 otherwise): the icon shows whether a display is connected, the
// tooltip says what the current role is doing, and its menu has "Show Orvane", "Start" or "Stop"
// for the chosen role (or the loopback test) and "Quit Orvane". Clicking the icon shows the
// window. With no tray on the desktop nothing is shown. Main thread.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    // model must outlive the icon.
    TrayIcon(app::AppModel& model, std::function<void()> showWindow, std::function<void()> quit,
             QObject* parent = nullptr);
    ~TrayIcon() override;

    // What the icon shows now.
    QString toolTip() const;
    bool active() const { return active_; }
    QMenu* menu() const { return menu_.get(); }
    QAction* showAction() const { return show_; }
    QAction* startStopAction() const { return startStop_; }
    QAction* quitAction() const { return quit_; }
    QSystemTrayIcon& icon() { return icon_; }

    // The application's icon drawn at `size`, with a green dot while active.
    static QIcon drawIcon(bool active);

private:
    void refresh();
    void startOrStop();

    app::AppModel& model_;
    std::function<void()> showWindow_;
    std::function<void()> quitApp_;
    std::unique_ptr<QMenu> menu_;
    QAction* show_;
    QAction* startStop_;
    QAction* quit_;
    QSystemTrayIcon icon_;
    bool active_ = false;
};

} // namespace orvane::ui

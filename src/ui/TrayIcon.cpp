/*
 * Mirrors the model's role and session states in a tray icon, its tooltip and its menu. Changes of
 * role, loopback mode or either session's status all lead to refresh(), which recomputes
 * everything from the model instead of tracking what changed. Menu clicks go the other way:
 * startOrStop() calls the session, and the resulting status signal updates the menu. Loopback is
 * tested before the role in each of these paths, so a running test hides the chosen role.
 */
#include "ui/TrayIcon.h"

#include "app/AppModel.h"
#include "ui/StatusText.h"
#include "ui/Style.h"
#include "ui/SymbolView.h"

#include <QPainter>
#include <QPixmap>

namespace orvane::ui {

using SenderCase = session::SenderSession::Status::Case;
using ReceiverCase = session::ReceiverSession::Status::Case;

QIcon TrayIcon::drawIcon(bool active) {
    QIcon icon;
    // One pixmap per common tray size, so the desktop can pick a sharp one instead of scaling.
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        // The symbol takes 9/16 of the box height in whole pixels: 9 at size 16, 12 at 22 and 36
        // at 64.
        SymbolView symbol("display.2", size * 9 / 16, size, size);
        // The panel's text colour reads on light and dark trays alike once it has a light halo.
        symbol.setColor(QColor(0x30, 0x30, 0x30));
        symbol.resize(size, size);
        symbol.setAttribute(Qt::WA_TranslucentBackground);
        // DrawChildren without DrawWindowBackground keeps the widget from painting its background
        // over the transparent pixmap.
        symbol.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Places the dot in the lower right corner, half a pixel from the edges. At size 64 it is
        // 21.76 wide and starts at 41.74. The white outline is size/16 wide but at least 1, so it
        // stays visible at 16.
        const qreal dot = size * 0.34;
        const QRectF where(size - dot - 0.5, size - dot - 0.5, dot, dot);
        painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
        painter.setBrush(active ? Style::green() : QColor(0x9a, 0x9a, 0x9a));
        painter.drawEllipse(where);
        // Painting has to end before the icon takes its copy of the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

TrayIcon::TrayIcon(app::AppModel& model, std::function<void()> showWindow, std::function<void()> quit,
                   QObject* parent)
    : QObject(parent)
    , model_(model)
    , showWindow_(std::move(showWindow))
    , quitApp_(std::move(quit))
    , menu_(std::make_unique<QMenu>()) {
    show_ = menu_->addAction("Show Orvane");
    startStop_ = menu_->addAction("Start");
    menu_->addSeparator();
    quit_ = menu_->addAction("Quit Orvane");
    connect(show_, &QAction::triggered, this, [this] {
        if (showWindow_) {
            showWindow_();
        }
    });
    connect(startStop_, &QAction::triggered, this, &TrayIcon::startOrStop);
    connect(quit_, &QAction::triggered, this, [this] {
        if (quitApp_) {
            quitApp_();
        }
    });
    // The tray icon does not take ownership of the menu. menu_ is declared before icon_, so the
    // icon is destroyed first and does not outlive its menu.
    icon_.setContextMenu(menu_.get());
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as the right click that opens the menu, must not raise the window.
        if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && showWindow_) {
            showWindow_();
        }
    });
    connect(&model_, &app::AppModel::roleChanged, this, &TrayIcon::refresh);
    connect(&model_, &app::AppModel::isLoopbackChanged, this, &TrayIcon::refresh);
    connect(&model_.sender(), &session::SenderSession::statusChanged, this, &TrayIcon::refresh);
    connect(&model_.receiver(), &session::ReceiverSession::statusChanged, this, &TrayIcon::refresh);
    // Sets the first icon and texts before show(), because a tray icon needs an icon to be
    // visible.
    refresh();
    icon_.show();
}

TrayIcon::~TrayIcon() {
    icon_.hide();
}

QString TrayIcon::toolTip() const {
    if (model_.isLoopback()) {
        return "Orvane: loopback test, " +
               QString::fromStdString(StatusText::sender(model_.sender().status()));
    }
    const auto role = model_.role();
    if (!role) {
        return "Orvane: no role chosen";
    }
    if (*role == app::Role::sender) {
        return "Orvane: " + QString::fromStdString(StatusText::sender(model_.sender().status()));
    }
    return "Orvane: " + QString::fromStdString(StatusText::receiver(model_.receiver().status()));
}

void TrayIcon::refresh() {
    const auto role = model_.role();
    // These defaults hold when no role is chosen: the entry reads "Start" but is disabled, and the
    // dot is grey.
    bool stopped = true;
    bool active = false;
    if (model_.isLoopback()) {
        stopped = false;
        active = model_.sender().status().kind() == SenderCase::connected;
    } else if (role == app::Role::sender) {
        stopped = model_.sender().status().kind() == SenderCase::stopped;
        active = model_.sender().status().kind() == SenderCase::connected;
    } else if (role == app::Role::receiver) {
        const auto kind = model_.receiver().status().kind();
        // Only the stopped kind counts as stopped. A failed or waiting session therefore offers
        // "Stop", which matches what startOrStop() does with it.
        stopped = kind == ReceiverCase::stopped;
        active = kind == ReceiverCase::showing;
    }
    startStop_->setText(model_.isLoopback() ? "Stop Loopback Test" : (stopped ? "Start" : "Stop"));
    startStop_->setEnabled(model_.isLoopback() || role.has_value());
    // Redraws the pixmaps only when the dot changes. The isNull() test is for the first call,
    // where active can equal the initial false and no icon would be set.
    if (active != active_ || icon_.icon().isNull()) {
        active_ = active;
        icon_.setIcon(drawIcon(active));
    }
    icon_.setToolTip(toolTip());
}

void TrayIcon::startOrStop() {
    if (model_.isLoopback()) {
        model_.stopLoopback();
        return;
    }
    const auto role = model_.role();
    // An empty role equals neither value, so without a role the click does nothing.
    if (role == app::Role::sender) {
        if (model_.sender().status().kind() == SenderCase::stopped) {
            model_.sender().start(false);
        } else {
            model_.sender().stop();
        }
    } else if (role == app::Role::receiver) {
        if (model_.receiver().status().kind() == ReceiverCase::stopped) {
            model_.receiver().start();
        } else {
            model_.receiver().stop();
        }
    }
}

} // namespace orvane::ui

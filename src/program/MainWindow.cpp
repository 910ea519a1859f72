#include "program/MainWindow.h"

#include <QCloseEvent>
#include <QLayout>
#include <QShowEvent>

namespace orvane::program {

MainWindow::MainWindow(std::function<void()> launch, std::function<void()> closed, QWidget* parent)
    : QMainWindow(parent)
    , launch_(std::move(launch))
    , closed_(std::move(closed)) {
    setWindowTitle("Orvane");
    setObjectName("main");
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void MainWindow::setContent(QWidget* content) {
    content->setFixedWidth(contentWidth);
    delete takeCentralWidget();
    setCentralWidget(content);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous() && launch_) {
        // After the window is up, once, on the main loop.
        QMetaObject::invokeMethod(
            this, [this] { launch_(); }, Qt::QueuedConnection);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && closed_) {
        closed_();
    }
}

} // namespace orvane::program

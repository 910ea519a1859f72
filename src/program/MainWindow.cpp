/*
 * Keeps the main window at the size of its content and runs the launch step through the event loop
 * each time the program shows it. showEvent() and showAgain() share queueLaunch(), and each call
 * of showAgain() queues the step once.
 */
#include "program/MainWindow.h"

#include <QLayout>
#include <QShowEvent>

namespace orvane::program {

MainWindow::MainWindow(std::function<void()> launch, QWidget* parent)
    : QMainWindow(parent)
    , launch_(std::move(launch)) {
    setWindowTitle("Orvane");
    setObjectName("main");
    // The layout holds the window at its size hint, so the user cannot resize it and new content
    // resizes it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void MainWindow::setContent(QWidget* content) {
    content->setFixedWidth(contentWidth);
    // The old content is deleted at once, so this must not be called from one of its own signal
    // handlers. The first time there is none, and deleting null does nothing.
    delete takeCentralWidget();
    setCentralWidget(content);
}

void MainWindow::showAgain() {
    if (!isVisible()) {
        // showEvent queues the launch step.
        show();
    } else {
        // A minimised window still counts as visible, so show() would not bring it back; only the
        // minimised flag is cleared.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        queueLaunch();
    }
    raise();
    activateWindow();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Spontaneous events come from the window system, as when a minimised window is restored.
    if (!event->spontaneous()) {
        queueLaunch();
    }
}

void MainWindow::queueLaunch() {
    if (launch_) {
        // After the window is up, once, on the main loop.
        QMetaObject::invokeMethod(
            this, [this] { launch_(); }, Qt::QueuedConnection);
    }
}

} // namespace orvane::program

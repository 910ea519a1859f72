/*
 * Swaps whole screens in and out of one fixed-width widget and keeps its height in step with the
 * screen shown. A model signal reaches follow(), which asks chosen() for the screen and hands a
 * different one to present(); that builds the new widget, moves its button bar out of the
 * scrolling body and ends in fitHeight(). Layout, show and screen-change events lead to
 * fitHeight() too. current_ and currentBar_ are replaced as a pair, since a moved bar is no longer
 * a child of its screen.
 */
#include "ui/ContentView.h"

#include "app/AppModel.h"
#include "ui/LoopbackView.h"
#include "ui/ReceiverView.h"
#include "ui/RoleChooser.h"
#include "ui/SenderView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace orvane::ui {

namespace {
// Links buttonBar(), which puts this name on the widget, to present(), which looks the widget up
// by it.
const char* const buttonBarName = "buttonBar";
}

ContentView::ContentView(app::AppModel& model, platform::Defaults& defaults, std::function<void()> reopen,
                         QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , defaults_(defaults)
    , reopen_(std::move(reopen))
    , scroll_(new QScrollArea)
    , body_(new QWidget)
    , bodyLayout_(new QVBoxLayout(body_))
    , bar_(new QWidget)
    , barLayout_(new QVBoxLayout(bar_)) {
    setWindowTitle("Orvane");
    setFixedWidth(contentWidth);
    bodyLayout_->setContentsMargins(margin, margin, margin, margin);
    bodyLayout_->setSpacing(0);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(body_);
    // The body follows its content: each change of its size hint sets the window's height again.
    body_->installEventFilter(this);
    barLayout_->setContentsMargins(margin, 0, margin, margin);
    barLayout_->setSpacing(0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scroll_, 1);
    layout->addWidget(bar_);
    connect(&model_, &app::AppModel::isLoopbackChanged, this, &ContentView::follow);
    connect(&model_, &app::AppModel::roleChanged, this, &ContentView::follow);
    present(chosen());
}

ContentView::~ContentView() {
    // The bar's buttons belong to the screen's logic; they go first.
    delete currentBar_;
}

// Takes a layout not yet set on any widget; the bar owns it from here. The bar itself has no
// parent until the screen adds it to its own layout.
QWidget* ContentView::buttonBar(QLayout* buttons) {
    auto* bar = new QWidget;
    bar->setObjectName(buttonBarName);
    buttons->setContentsMargins(0, 0, 0, 0);
    bar->setLayout(buttons);
    return bar;
}

ContentView::Screen ContentView::chosen() const {
    // A running test wins over any role, so a role change during it leaves the loopback screen up.
    if (model_.isLoopback()) {
        return Screen::loopback;
    }
    const auto role = model_.role();
    if (!role) {
        return Screen::roleChooser;
    }
    return *role == app::Role::receiver ? Screen::receiver : Screen::sender;
}

void ContentView::follow() {
    const Screen screen = chosen();
    // A signal that leaves the choice as it was must not rebuild the screen, which would lose what
    // its widgets hold.
    if (screen != screen_ || !current_) {
        present(screen);
    }
}

void ContentView::present(Screen screen) {
    if (current_) {
        // Deletion waits for the event loop, so the old screen leaves the layout now; otherwise it
        // would still count in the height measured below.
        bodyLayout_->removeWidget(current_);
        current_->hide();
        // Later: the change may come from one of the old screen's own buttons.
        current_->deleteLater();
    }
    if (currentBar_) {
        // Once moved, the bar is a child of bar_, so deleting the screen does not delete it.
        barLayout_->removeWidget(currentBar_);
        currentBar_->hide();
        currentBar_->deleteLater();
    }
    screen_ = screen;
    switch (screen) {
    case Screen::roleChooser:
        current_ = new RoleChooser([this](app::Role role) { model_.chooseRole(role); });
        break;
    case Screen::sender:
        current_ =
            new SenderView(model_, model_.sender(), defaults_, SenderView::Actions{reopen_, {}, {}, {}});
        break;
    case Screen::receiver:
        current_ = new ReceiverView(model_, model_.receiver(), defaults_);
        break;
    case Screen::loopback:
        current_ = new LoopbackView(model_);
        break;
    }
    // The screen's buttons leave its scrolling part for the bar at the foot, which stays in view.
    currentBar_ = current_->findChild<QWidget*>(buttonBarName, Qt::FindDirectChildrenOnly);
    if (currentBar_ && current_->layout()) {
        current_->layout()->removeWidget(currentBar_);
        barLayout_->addWidget(currentBar_);
    }
    bar_->setVisible(currentBar_ != nullptr);
    bodyLayout_->setContentsMargins(margin, margin, margin, currentBar_ ? 18 : margin);
    bodyLayout_->addWidget(current_);
    fitHeight();
}

bool ContentView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::Show:
    case QEvent::ScreenChangeInternal:
        fitHeight();
        break;
    default:
        break;
    }
    return handled;
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == body_ && event->type() == QEvent::LayoutRequest) {
        fitHeight();
    }
    return QWidget::eventFilter(watched, event);
}

int ContentView::naturalHeight() const {
    // The height of wrapped text depends on its width, so such a layout is asked for its height at
    // the real width; others give their size hint.
    const auto heightOf = [](QLayout* layout, int width) {
        return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                           : layout->totalSizeHint().height();
    };
    const int body = heightOf(bodyLayout_, contentWidth);
    // Without buttons the empty bar's layout would still report its bottom margin of 24, so it
    // counts as 0.
    const int bar = currentBar_ ? heightOf(barLayout_, contentWidth) : 0;
    return body + bar;
}

int ContentView::heightLimit() const {
    QWidget* top = window();
    QScreen* screen = top->screen();
    if (!screen) {
        return QWIDGETSIZE_MAX;
    }
    // What the window holds above this content (a menu bar) and what the window manager adds.
    const int around = top == this ? 0 : std::max(0, mapTo(top, QPoint(0, 0)).y());
    int frame = top->frameGeometry().height() - top->geometry().height();
    if (frame <= 0 && top->windowHandle() && !(top->windowFlags() & Qt::FramelessWindowHint) &&
        QGuiApplication::platformName() == "xcb") {
        frame = assumedFrameHeight; // not decorated yet
    }
    // With 1080 available, a menu bar of 30 and a frame of 40, the content may take 1010; at least
    // 1 remains however small the screen.
    return std::max(1, screen->availableGeometry().height() - around - std::max(0, frame));
}

// The window takes the height of what it shows, up to what its screen has room for.
void ContentView::fitHeight() {
    const int height = std::min(naturalHeight(), heightLimit());
    // Setting the height can raise new layout events that lead back here; skipping a height
    // already in place ends that round.
    if (height != this->height() || minimumHeight() != height || maximumHeight() != height) {
        setFixedHeight(height);
    }
    // A vertical scroll bar takes width from the content: it comes only when something is hidden.
    scroll_->setVerticalScrollBarPolicy(height < naturalHeight() ? Qt::ScrollBarAsNeeded
                                                                 : Qt::ScrollBarAlwaysOff);
}

} // namespace orvane::ui

#include "ui/ContentView.h"

#include "app/AppModel.h"
#include "ui/LoopbackView.h"
#include "ui/ReceiverView.h"
#include "ui/RoleChooser.h"
#include "ui/SenderView.h"

#include <QEvent>
#include <QVBoxLayout>

namespace orvane::ui {

ContentView::ContentView(app::AppModel& model, platform::Defaults& defaults, std::function<void()> reopen,
                         QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , defaults_(defaults)
    , reopen_(std::move(reopen))
    , layout_(new QVBoxLayout(this)) {
    setWindowTitle("Orvane");
    setFixedWidth(contentWidth);
    layout_->setContentsMargins(margin, margin, margin, margin);
    layout_->setSpacing(0);
    connect(&model_, &app::AppModel::isLoopbackChanged, this, &ContentView::follow);
    connect(&model_, &app::AppModel::roleChanged, this, &ContentView::follow);
    present(chosen());
}

ContentView::Screen ContentView::chosen() const {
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
    if (screen != screen_ || !current_) {
        present(screen);
    }
}

void ContentView::present(Screen screen) {
    if (current_) {
        layout_->removeWidget(current_);
        current_->hide();
        // Later: the change may come from one of the old screen's own buttons.
        current_->deleteLater();
    }
    screen_ = screen;
    switch (screen) {
    case Screen::roleChooser:
        current_ = new RoleChooser([this](app::Role role) { model_.chooseRole(role); });
        break;
    case Screen::sender:
        current_ = new SenderView(model_, model_.sender(), defaults_, SenderView::Actions{reopen_, {}});
        break;
    case Screen::receiver:
        current_ = new ReceiverView(model_, model_.receiver(), defaults_);
        break;
    case Screen::loopback:
        current_ = new LoopbackView(model_);
        break;
    }
    layout_->addWidget(current_);
    fitHeight();
}

bool ContentView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) {
        fitHeight();
    }
    return handled;
}

// The window takes the height of what it shows and cannot be resized.
void ContentView::fitHeight() {
    const int height = layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(contentWidth)
                                                    : layout_->totalSizeHint().height();
    if (height != this->height() || minimumHeight() != height || maximumHeight() != height) {
        setFixedHeight(height);
    }
}

} // namespace orvane::ui

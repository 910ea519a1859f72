/*
 * Shows both ends of a test running on this computer from the model's two sessions. Status and
 * statistics signals all lead to refresh(), which reads the current state again instead of taking
 * it from the signal, so their order does not matter. The Stop button only tells the model;
 * replacing this screen is left to whoever follows the model.
 */
#include "ui/LoopbackView.h"

#include "app/AppModel.h"
#include "ui/ContentView.h"
#include "ui/InfoRow.h"
#include "ui/InfoSection.h"
#include "ui/SenderStatsView.h"
#include "ui/StatusText.h"
#include "ui/Style.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace orvane::ui {

LoopbackView::LoopbackView(app::AppModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , section_(new InfoSection)
    , sender_(new InfoRow("Sender", QString()))
    , receiver_(new InfoRow("Receiver", QString()))
    , stop_(new QPushButton("Stop")) {
    // Both rows were built with an empty text, not a widget, which gives them the label that
    // setValue() fills.
    section_->addRow(sender_);
    section_->addRow(receiver_);
    // Created after the two status rows are in, so that rows it adds to the section come below
    // them.
    statisticsRows_ = std::make_unique<SenderStatsView>(*section_);

    auto* explanation =
        Style::label("This computer is both sender and receiver. The Orvane display is captured, sent "
                     "over a local TCP connection, and drawn in a window.",
                     Style::body(), true);
    explanation->setWordWrap(true);
    stop_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(stop_);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(Style::label("Loopback Test", Style::title()));
    stack->addWidget(explanation);
    stack->addWidget(section_);
    // Must be a direct child of this view: ContentView looks no deeper for the bar it moves to the
    // foot.
    stack->addWidget(ContentView::buttonBar(buttons));

    connect(stop_, &QPushButton::clicked, this, [this] { model_.stopLoopback(); });
    auto& sender = model_.sender();
    connect(&sender, &session::SenderSession::statusChanged, this, &LoopbackView::refresh);
    connect(&sender, &session::SenderSession::statsChanged, this, &LoopbackView::refresh);
    connect(&model_.receiver(), &session::ReceiverSession::statusChanged, this, &LoopbackView::refresh);
    // The signals tell only of changes, so the state at the start is read here.
    refresh();
}

// Defined here, where SenderStatsView is a complete type, as the unique_ptr needs to delete it.
LoopbackView::~LoopbackView() = default;

void LoopbackView::refresh() {
    sender_->setValue(QString::fromStdString(StatusText::sender(model_.sender().status())));
    receiver_->setValue(QString::fromStdString(StatusText::receiver(model_.receiver().status())));
    statisticsRows_->setStats(model_.sender().stats());
}

} // namespace orvane::ui

#pragma once

#include <QPushButton>
#include <QWidget>
#include <memory>

namespace orvane::app {
class AppModel;
}

namespace orvane::ui {

class InfoRow;
class InfoSection;
class SenderStatsView;

// The loopback test's screen: both sessions' statuses and the sender's statistics rows, shown
// whatever "showsStatistics" says, and the button that ends the test.
class LoopbackView : public QWidget {
    Q_OBJECT
public:
    // model must outlive the view.
    explicit LoopbackView(app::AppModel& model, QWidget* parent = nullptr);
    ~LoopbackView() override;

    InfoSection* section() const { return section_; }
    InfoRow* senderRow() const { return sender_; }
    InfoRow* receiverRow() const { return receiver_; }
    const SenderStatsView& statisticsRows() const { return *statisticsRows_; }
    QPushButton* stopButton() const { return stop_; }

private:
    void refresh();

    app::AppModel& model_;
    InfoSection* section_;
    InfoRow* sender_;
    InfoRow* receiver_;
    std::unique_ptr<SenderStatsView> statisticsRows_;
    QPushButton* stop_;
};

} // namespace orvane::ui

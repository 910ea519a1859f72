#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace orvane::ui {

// A large millisecond clock of the host's monotonic clock, wrapping every 100 seconds, over the
// name of the screen it is on; white on black, redrawn at the screen's refresh rate.
class ClockFace : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<std::uint64_t()>; // nanoseconds

    explicit ClockFace(QString screenName, Clock clock = {}, QWidget* parent = nullptr);

    const QString& screenName() const { return screenName_; }
    // What it shows now.
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString screenName_;
    Clock clock_;
    QTimer refresh_;
};

} // namespace orvane::ui

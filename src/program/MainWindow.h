#pragma once

#include <QMainWindow>
#include <functional>

namespace orvane::program {

// The main window "Orvane": its content is 560 px wide and the window's size follows it. Each
// time the window is shown by the program (not when it comes back from being minimised) the
// launch step runs; closing it quits the application.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int contentWidth = 560;

    MainWindow(std::function<void()> launch, std::function<void()> closed, QWidget* parent = nullptr);

    // Replaces the content; the window takes it.
    void setContent(QWidget* content);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> launch_;
    std::function<void()> closed_;
};

} // namespace orvane::program

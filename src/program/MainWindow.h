#pragma once

#include <QMainWindow>
#include <functional>

namespace orvane::program {

// The main window "Orvane": its content is 560 px wide and the window's size follows it. Each
// time the window is shown by the program (not when it comes back from being minimised) the
// launch step runs. Closing it only hides it: the sessions and the application keep running
// until Quit.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int contentWidth = 560;

    explicit MainWindow(std::function<void()> launch, QWidget* parent = nullptr);

    // Replaces the content; the window takes it.
    void setContent(QWidget* content);

    // For another start of the application: shows the window again, or brings it to the front
    // when it is already shown; either way the launch step runs once more.
    void showAgain();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void queueLaunch();

    std::function<void()> launch_;
};

} // namespace orvane::program

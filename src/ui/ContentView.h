#pragma once

#include "platform/Defaults.h"

#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace orvane::app {
class AppModel;
}

namespace orvane::ui {

// The main window's content: the loopback test while it runs, else the screen of the chosen
// role, or the role chooser without one. It follows the model's changes, 560 wide with a
// 24-point margin and as high as the screen it shows.
class ContentView : public QWidget {
    Q_OBJECT
public:
    enum class Screen { roleChooser, sender, receiver, loopback };

    static constexpr int contentWidth = 560;
    static constexpr int margin = 24;

    // model and defaults must outlive the view; reopen is what the Screen Recording notice's
    // "Reopen Orvane" does.
    ContentView(app::AppModel& model, platform::Defaults& defaults, std::function<void()> reopen,
                QWidget* parent = nullptr);

    Screen screen() const { return screen_; }
    // The widget of the screen shown: a RoleChooser, SenderView, ReceiverView or LoopbackView.
    QWidget* current() const { return current_; }

protected:
    bool event(QEvent* event) override;

private:
    Screen chosen() const;
    void follow();
    void present(Screen screen);
    void fitHeight();

    app::AppModel& model_;
    platform::Defaults& defaults_;
    std::function<void()> reopen_;
    QVBoxLayout* layout_;
    Screen screen_ = Screen::roleChooser;
    QWidget* current_ = nullptr;
};

} // namespace orvane::ui

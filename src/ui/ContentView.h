#pragma once

#include "platform/Defaults.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QLayout;
class QScrollArea;
class QVBoxLayout;

namespace orvane::app {
class AppModel;
}

namespace orvane::ui {

// The main window's content: the loopback test while it runs, else the screen of the chosen
// role, or the role chooser without one. It follows the model's changes, 560 wide with a
// 24-point margin. It is as high as the screen it shows up to what the window's screen has room
// for; beyond that the screen scrolls, and its buttons stay in a bar at the foot.
class ContentView : public QWidget {
    Q_OBJECT
public:
    enum class Screen { roleChooser, sender, receiver, loopback };

    static constexpr int contentWidth = 560;
    static constexpr int margin = 24;
    // Room kept for a window manager's title bar and frame until the real ones are known.
    static constexpr int assumedFrameHeight = 40;

    // model and defaults must outlive the view; reopen is what the Screen Recording notice's
    // "Reopen Orvane" does.
    ContentView(app::AppModel& model, platform::Defaults& defaults, std::function<void()> reopen,
                QWidget* parent = nullptr);
    ~ContentView() override;

    // A screen's row of buttons as the widget that ContentView moves into its bar at the foot.
    static QWidget* buttonBar(QLayout* buttons);

    Screen screen() const { return screen_; }
    // The widget of the screen shown: a RoleChooser, SenderView, ReceiverView or LoopbackView.
    QWidget* current() const { return current_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The bar at the foot holding the screen's buttons; hidden for a screen without any.
    QWidget* bar() const { return bar_; }
    // The height the content would take without a limit.
    int naturalHeight() const;
    // The most the content may take on its screen.
    int heightLimit() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Screen chosen() const;
    void follow();
    void present(Screen screen);
    void fitHeight();

    app::AppModel& model_;
    platform::Defaults& defaults_;
    std::function<void()> reopen_;
    QScrollArea* scroll_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
    QWidget* bar_;
    QVBoxLayout* barLayout_;
    Screen screen_ = Screen::roleChooser;
    QWidget* current_ = nullptr;
    QPointer<QWidget> currentBar_;
};

} // namespace orvane::ui

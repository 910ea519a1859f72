#pragma once

#include "platform/ScreenInfo.h"
#include "platform/Screens.h"
#include "platform/qt/DesktopMonitors.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QScreen;

namespace orvane::platform::qt {

// The screens Qt knows, described as plain values, with each screen's pixel size and scale as the
// desktop's compositor reports them where it does (GNOME), else as Qt's geometry and device pixel
// ratio imply. Needs a QGuiApplication; main thread only.
class QtScreens : public Screens {
public:
    explicit QtScreens(QDBusConnection bus = QDBusConnection::sessionBus());
    ~QtScreens() override;
    QtScreens(const QtScreens&) = delete;
    QtScreens& operator=(const QtScreens&) = delete;

    std::vector<ScreenInfo> screens() const override;
    std::optional<ScreenInfo> mainScreen() const override;
    // The handler runs on a later turn of the event loop than the changes it reports.
    void setOnChange(std::function<void()> onChange) override;

    // Laptop panels are wired as embedded DisplayPort, LVDS or DSI outputs ("eDP-1", "LVDS1", "DSI-1").
    static bool isBuiltInOutputName(const QString& name);
    // `identifier` stands in for a display number: Qt has none, and a screen without one would not
    // have its physical size used. The compositor's monitor of the screen's name, when listed,
    // gives the pixel size and scale.
    static ScreenInfo describe(const QScreen& screen, std::uint32_t identifier,
                               const std::vector<DesktopMonitors::Monitor>& desktop = {});
    // The screen a description was made of: the one of that name or, for a screen without a name,
    // the one at that position in the list; null when it is gone.
    static QScreen* find(const ScreenInfo& info);

private:
    void watch(QScreen* screen);
    void changed();

    QDBusConnection bus_;
    std::function<void()> onChange_;
    bool pending_ = false;
    // Owns the connections to Qt's signals and the queued report: both end with this object.
    std::unique_ptr<QObject> context_;
};

} // namespace orvane::platform::qt

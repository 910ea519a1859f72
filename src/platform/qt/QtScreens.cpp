#include "platform/qt/QtScreens.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace orvane::platform::qt {

std::vector<ScreenInfo> QtScreens::screens() const {
    std::vector<ScreenInfo> result;
    const QList<QScreen*> all = QGuiApplication::screens();
    for (qsizetype i = 0; i < all.size(); ++i) {
        result.push_back(describe(*all[i], static_cast<std::uint32_t>(i + 1)));
    }
    return result;
}

std::optional<ScreenInfo> QtScreens::mainScreen() const {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) {
        return std::nullopt;
    }
    const qsizetype position = QGuiApplication::screens().indexOf(primary);
    return describe(*primary, static_cast<std::uint32_t>(position + 1));
}

bool QtScreens::isBuiltInOutputName(const QString& name) {
    return name.startsWith(QLatin1String("eDP")) || name.startsWith(QLatin1String("LVDS")) ||
           name.startsWith(QLatin1String("DSI"));
}

ScreenInfo QtScreens::describe(const QScreen& screen, std::uint32_t identifier) {
    ScreenInfo info;
    const QRect frame = screen.geometry();
    info.frameWidth = frame.width();
    info.frameHeight = frame.height();
    info.backingScale = screen.devicePixelRatio();
    info.topSafeAreaInset = 0; // no camera housing cuts into a panel's reported area on Linux
    info.maximumFramesPerSecond = static_cast<int>(std::lround(screen.refreshRate()));
    info.displayIdentifier = identifier;
    info.isBuiltIn = isBuiltInOutputName(screen.name());
    const QSizeF physical = screen.physicalSize();
    info.physicalWidthMillimeters = physical.width() > 0 ? physical.width() : 0;
    info.physicalHeightMillimeters = physical.height() > 0 ? physical.height() : 0;
    return info;
}

} // namespace orvane::platform::qt

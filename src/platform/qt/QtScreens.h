#pragma once

#include "platform/ScreenInfo.h"
#include "platform/Screens.h"

#include <QString>

class QScreen;

namespace orvane::platform::qt {

// The screens Qt knows, described as plain values. Needs a QGuiApplication; main thread only.
class QtScreens : public Screens {
public:
    std::vector<ScreenInfo> screens() const override;
    std::optional<ScreenInfo> mainScreen() const override;

    // Laptop panels are wired as embedded DisplayPort, LVDS or DSI outputs ("eDP-1", "LVDS1", "DSI-1").
    static bool isBuiltInOutputName(const QString& name);
    // `identifier` stands in for a display number: Qt has none, and a screen without one would not
    // have its physical size used.
    static ScreenInfo describe(const QScreen& screen, std::uint32_t identifier);
};

} // namespace orvane::platform::qt

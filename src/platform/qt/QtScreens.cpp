/*
 * Describes Qt's screens as plain values and reports changes to them through one handler. The
 * constructor connects to the application's signals and, through watch, to those of each screen;
 * all of them lead to changed, which queues one handler call for a burst of signals. screens and
 * mainScreen number a screen by its place in Qt's list, and find turns such a description back
 * into a QScreen. If no application object exists at construction, nothing is connected and no
 * change is reported.
 */
#include "platform/qt/QtScreens.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace orvane::platform::qt {

QtScreens::QtScreens()
    : context_(std::make_unique<QObject>()) {
    auto* application = qGuiApp;
    if (application == nullptr) {
        return;
    }
    QObject::connect(application, &QGuiApplication::screenAdded, context_.get(), [this](QScreen* screen) {
        // A screen added later has no connections yet; without this its own changes would go
        // unreported.
        watch(screen);
        changed();
    });
    QObject::connect(application, &QGuiApplication::screenRemoved, context_.get(), [this] { changed(); });
    QObject::connect(application, &QGuiApplication::primaryScreenChanged, context_.get(),
                     [this] { changed(); });
    for (QScreen* screen : QGuiApplication::screens()) {
        watch(screen);
    }
}

QtScreens::~QtScreens() = default;

void QtScreens::watch(QScreen* screen) {
    auto report = [this] { changed(); };
    QObject::connect(screen, &QScreen::geometryChanged, context_.get(), report);
    QObject::connect(screen, &QScreen::physicalSizeChanged, context_.get(), report);
    QObject::connect(screen, &QScreen::refreshRateChanged, context_.get(), report);
    // The backing scale has no signal of its own; it comes with a change of logical density.
    QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, context_.get(), report);
}

void QtScreens::changed() {
    // A report already queued covers further signals: three property changes in one turn give one
    // handler call. With no handler set nothing is queued, so earlier changes are not reported
    // once one is set.
    if (pending_ || !onChange_) {
        return;
    }
    pending_ = true;
    QMetaObject::invokeMethod(
        context_.get(),
        [this] {
            // Cleared before the handler runs, so that a change made during it queues a new
            // report.
            pending_ = false;
            // Calls a copy, so the handler may replace itself through setOnChange while it runs.
            // It is tested again because it may have been cleared since the report was queued.
            if (auto handler = onChange_) {
                handler();
            }
        },
        Qt::QueuedConnection);
}

void QtScreens::setOnChange(std::function<void()> onChange) {
    onChange_ = std::move(onChange);
}

std::vector<ScreenInfo> QtScreens::screens() const {
    std::vector<ScreenInfo> result;
    const QList<QScreen*> all = QGuiApplication::screens();
    for (qsizetype i = 0; i < all.size(); ++i) {
        // Identifiers count from 1, and find subtracts the one again.
        result.push_back(describe(*all[i], static_cast<std::uint32_t>(i + 1)));
    }
    return result;
}

std::optional<ScreenInfo> QtScreens::mainScreen() const {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) {
        return std::nullopt;
    }
    // indexOf gives -1 for a screen that is not in the list, which becomes identifier 0, a value
    // find does not accept as a position.
    const qsizetype position = QGuiApplication::screens().indexOf(primary);
    return describe(*primary, static_cast<std::uint32_t>(position + 1));
}

bool QtScreens::isBuiltInOutputName(const QString& name) {
    // Matches prefixes and respects case: "eDP-1" counts as built in, "DP-1" does not.
    return name.startsWith(QLatin1String("eDP")) || name.startsWith(QLatin1String("LVDS")) ||
           name.startsWith(QLatin1String("DSI"));
}

ScreenInfo QtScreens::describe(const QScreen& screen, std::uint32_t identifier) {
    ScreenInfo info;
    info.name = screen.name().toStdString();
    const QRect frame = screen.geometry();
    info.frameX = frame.x();
    info.frameY = frame.y();
    info.frameWidth = frame.width();
    info.frameHeight = frame.height();
    info.backingScale = screen.devicePixelRatio();
    info.topSafeAreaInset = 0; // no camera housing cuts into a panel's reported area on Linux
    // Rounds to the nearest whole rate: 59.94 becomes 60, where a cast alone would give 59.
    info.maximumFramesPerSecond = static_cast<int>(std::lround(screen.refreshRate()));
    info.displayIdentifier = identifier;
    info.isBuiltIn = isBuiltInOutputName(screen.name());
    const QSizeF physical = screen.physicalSize();
    // A size that is not above zero is stored as 0, so a width of -1 never reaches the users of
    // the description.
    info.physicalWidthMillimeters = physical.width() > 0 ? physical.width() : 0;
    info.physicalHeightMillimeters = physical.height() > 0 ? physical.height() : 0;
    return info;
}

QScreen* QtScreens::find(const ScreenInfo& info) {
    const QList<QScreen*> all = QGuiApplication::screens();
    // A name decides alone: if no screen bears it the result is null and the position is not
    // tried, since another screen may have moved into that place.
    if (!info.name.empty()) {
        for (QScreen* screen : all) {
            if (screen->name().toStdString() == info.name) {
                return screen;
            }
        }
        return nullptr;
    }
    // With two screens, identifiers 1 and 2 pick entries 0 and 1, while 0 and 3 give null.
    if (info.displayIdentifier && *info.displayIdentifier >= 1 && *info.displayIdentifier <= all.size()) {
        return all[static_cast<qsizetype>(*info.displayIdentifier - 1)];
    }
    return nullptr;
}

} // namespace orvane::platform::qt

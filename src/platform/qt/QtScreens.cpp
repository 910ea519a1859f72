/*
 * Turns Qt's screens into plain ScreenInfo values, merging in the compositor's pixel sizes and
 * scales where a monitor of the same name is listed. Changes come from several Qt signals and one
 * D-Bus signal; all of them lead to changed(), which folds a burst into one queued call of the
 * handler. The connections and that queued call hang on context_, so none of them outlives the
 * object. Descriptions are snapshots, and find() leads from one back to a live screen.
 */
#include "platform/qt/QtScreens.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace orvane::platform::qt {

namespace {

// A D-Bus signal's receiver: QDBusConnection delivers to slots only.
class BusSignal : public QObject {
    Q_OBJECT
public:
    // The parent is the owner's context_, which deletes this receiver, and with it the bus
    // connection, before handler_'s captured pointer goes stale.
    BusSignal(QObject* parent, std::function<void()> handler)
        : QObject(parent)
        , handler_(std::move(handler)) {}
public slots:
    void fire() { handler_(); }

private:
    std::function<void()> handler_;
};

} // namespace

QtScreens::QtScreens(QDBusConnection bus)
    : bus_(std::move(bus))
    , context_(std::make_unique<QObject>()) {
    auto* application = qGuiApp;
    // Without an application object no signal is connected, the bus one included, so no change is
    // ever reported.
    if (application == nullptr) {
        return;
    }
    QObject::connect(application, &QGuiApplication::screenAdded, context_.get(), [this](QScreen* screen) {
        watch(screen);
        changed();
    });
    QObject::connect(application, &QGuiApplication::screenRemoved, context_.get(), [this] { changed(); });
    QObject::connect(application, &QGuiApplication::primaryScreenChanged, context_.get(),
                     [this] { changed(); });
    // Screens already present raise no screenAdded, so they are watched here; later ones are
    // picked up by the handler above.
    for (QScreen* screen : QGuiApplication::screens()) {
        watch(screen);
    }
    // GNOME's compositor announces a new scale on the bus apart from what it tells Qt.
    if (bus_.isConnected()) {
        bus_.connect(QString::fromLatin1(DesktopMonitors::service),
                     QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
                     QString::fromLatin1(DesktopMonitors::service), QStringLiteral("MonitorsChanged"),
                     new BusSignal(context_.get(), [this] { changed(); }), SLOT(fire()));
    }
}

// context_ is declared last and therefore destroyed first, which cuts the callbacks off while
// onChange_ and bus_ still exist.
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
    // One report in the queue covers everything up to the moment it runs: a screen added and made
    // primary in the same turn gives one call. With no handler set nothing is queued, so a handler
    // set later does not hear of earlier changes.
    if (pending_ || !onChange_) {
        return;
    }
    pending_ = true;
    QMetaObject::invokeMethod(
        context_.get(),
        [this] {
            // Cleared before the handler runs, so that a change raised during the handler queues a
            // new report instead of being swallowed.
            pending_ = false;
            // Calls a copy, so the handler may replace itself through setOnChange() while it is
            // running.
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
    // Reading the desktop blocks on D-Bus, so it is done once for the whole list and not at all
    // when there are no screens.
    const auto desktop =
        all.isEmpty() ? std::vector<DesktopMonitors::Monitor>() : DesktopMonitors::read(bus_);
    // Identifiers are list positions counted from 1, the form find() expects.
    for (qsizetype i = 0; i < all.size(); ++i) {
        result.push_back(describe(*all[i], static_cast<std::uint32_t>(i + 1), desktop));
    }
    return result;
}

std::optional<ScreenInfo> QtScreens::mainScreen() const {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) {
        return std::nullopt;
    }
    // A primary screen absent from the list has position -1 and so gets identifier 0, which find()
    // matches to nothing.
    const qsizetype position = QGuiApplication::screens().indexOf(primary);
    return describe(*primary, static_cast<std::uint32_t>(position + 1), DesktopMonitors::read(bus_));
}

bool QtScreens::isBuiltInOutputName(const QString& name) {
    return name.startsWith(QLatin1String("eDP")) || name.startsWith(QLatin1String("LVDS")) ||
           name.startsWith(QLatin1String("DSI"));
}

ScreenInfo QtScreens::describe(const QScreen& screen, std::uint32_t identifier,
                               const std::vector<DesktopMonitors::Monitor>& desktop) {
    ScreenInfo info;
    info.name = screen.name().toStdString();
    const QRect frame = screen.geometry();
    info.frameX = frame.x();
    info.frameY = frame.y();
    info.frameWidth = frame.width();
    info.frameHeight = frame.height();
    info.backingScale = screen.devicePixelRatio();
    const auto monitor = std::find_if(desktop.begin(), desktop.end(), [&](const DesktopMonitors::Monitor& m) {
        return !m.connector.empty() && m.connector == info.name;
    });
    // The compositor's size is already in pixels and is taken unscaled. In the other branch a 1440
    // × 900 frame at ratio 2 becomes 2880 × 1800.
    if (monitor != desktop.end()) {
        info.pixelWidth = monitor->pixelWidth;
        info.pixelHeight = monitor->pixelHeight;
        info.desktopScale = monitor->scale;
    } else {
        // Qt's own high-DPI scaling, X11's and that of compositors laying out in logical pixels:
        // the frame is in device-independent pixels at the device pixel ratio.
        info.pixelWidth = std::llround(frame.width() * screen.devicePixelRatio());
        info.pixelHeight = std::llround(frame.height() * screen.devicePixelRatio());
        info.desktopScale = screen.devicePixelRatio();
    }
    info.topSafeAreaInset = 0; // no camera housing cuts into a panel's reported area on Linux
    // Rounds to the nearest whole rate, so 59.94 Hz is reported as 60.
    info.maximumFramesPerSecond = static_cast<int>(std::lround(screen.refreshRate()));
    info.displayIdentifier = identifier;
    info.isBuiltIn = isBuiltInOutputName(screen.name());
    const QSizeF physical = screen.physicalSize();
    // A size that is not positive is stored as 0.
    info.physicalWidthMillimeters = physical.width() > 0 ? physical.width() : 0;
    info.physicalHeightMillimeters = physical.height() > 0 ? physical.height() : 0;
    return info;
}

// A description with a name is matched by name alone. Its position is not tried as a second
// chance, since positions shift when screens come and go and could point at a different screen.
QScreen* QtScreens::find(const ScreenInfo& info) {
    const QList<QScreen*> all = QGuiApplication::screens();
    if (!info.name.empty()) {
        for (QScreen* screen : all) {
            if (screen->name().toStdString() == info.name) {
                return screen;
            }
        }
        return nullptr;
    }
    // With two screens, identifier 2 gives all[1], while 0 and 3 fall outside the range and give
    // null.
    if (info.displayIdentifier && *info.displayIdentifier >= 1 && *info.displayIdentifier <= all.size()) {
        return all[static_cast<qsizetype>(*info.displayIdentifier - 1)];
    }
    return nullptr;
}

} // namespace orvane::platform::qt

#include "QtScreens.moc"

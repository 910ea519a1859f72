/*
 * Asks mutter over D-Bus for its display state and joins two lists from the one answer. The
 * physical monitors become a map from connector to current mode; the logical monitors, which carry
 * scale and transform, are then walked and each connector in them is looked up in that map. The
 * call blocks the calling thread until the answer or the time-out.
 */
#include "platform/qt/DesktopMonitors.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <map>
#include <utility>

namespace orvane::platform::qt {

namespace {

struct Mode {
    int width = 0;
    int height = 0;
};

// a((ssss)a(siiddada{sv})a{sv}): each monitor's connector and current mode.
std::map<QString, Mode> currentModes(const QDBusArgument& monitors) {
    std::map<QString, Mode> result;
    monitors.beginArray();
    while (!monitors.atEnd()) {
        monitors.beginStructure();
        QString connector, vendor, product, serial;
        monitors.beginStructure();
        monitors >> connector >> vendor >> product >> serial;
        monitors.endStructure();
        monitors.beginArray();
        while (!monitors.atEnd()) {
            QString id;
            int width = 0, height = 0;
            double refresh = 0, preferredScale = 0;
            QList<double> scales;
            QVariantMap properties;
            monitors.beginStructure();
            // Extraction moves a read position through the message, so fields nobody uses must
            // still be read, in signature order, for the next ones to line up.
            monitors >> id >> width >> height >> refresh >> preferredScale >> scales >> properties;
            monitors.endStructure();
            if (properties.value(QStringLiteral("is-current")).toBool()) {
                // A monitor with no mode marked current gets no entry here, and read() then leaves
                // it out.
                result[connector] = Mode{width, height};
            }
        }
        monitors.endArray();
        QVariantMap properties;
        monitors >> properties;
        monitors.endStructure();
    }
    monitors.endArray();
    return result;
}

} // namespace

std::vector<DesktopMonitors::Monitor> DesktopMonitors::read(const QDBusConnection& bus,
                                                            int timeoutMilliseconds) {
    std::vector<Monitor> result;
    if (!bus.isConnected()) {
        return result;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(service), QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
        QString::fromLatin1(service), QStringLiteral("GetCurrentState"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMilliseconds);
    // An error or a time-out gives another message type. The signature is compared in full because
    // the extraction below relies on exactly this layout.
    if (reply.type() != QDBusMessage::ReplyMessage ||
        reply.signature() != QLatin1String("ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}")) {
        return result;
    }
    const auto modes = currentModes(reply.arguments().at(1).value<QDBusArgument>());
    const QDBusArgument logical = reply.arguments().at(2).value<QDBusArgument>();
    logical.beginArray();
    while (!logical.atEnd()) {
        int x = 0, y = 0;
        double scale = 1;
        uint transform = 0;
        bool primary = false;
        logical.beginStructure();
        logical >> x >> y >> scale >> transform >> primary;
        logical.beginArray();
        while (!logical.atEnd()) {
            QString connector, vendor, product, serial;
            logical.beginStructure();
            logical >> connector >> vendor >> product >> serial;
            logical.endStructure();
            const auto mode = modes.find(connector);
            // Written as !(scale > 0) so that NaN is refused along with zero and negatives. The
            // monitor's structure is already closed, so continue goes straight to the next one.
            if (mode == modes.end() || mode->second.width <= 0 || mode->second.height <= 0 || !(scale > 0)) {
                continue;
            }
            Monitor monitor{connector.toStdString(), mode->second.width, mode->second.height, scale};
            // For a 2880 × 1800 mode, transform 1 gives 1800 × 2880, while transform 2, a half
            // turn, leaves it as it is.
            if (transform % 2 == 1) { // 90° or 270°, flipped or not
                std::swap(monitor.pixelWidth, monitor.pixelHeight);
            }
            result.push_back(std::move(monitor));
        }
        logical.endArray();
        QVariantMap properties;
        logical >> properties;
        logical.endStructure();
    }
    logical.endArray();
    return result;
}

} // namespace orvane::platform::qt

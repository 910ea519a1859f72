#include "platform/qt/StartupNotification.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/qpa/qplatformnativeinterface.h>
#include <algorithm>
#include <cstring>
#include <xcb/xcb.h>

namespace orvane::platform::qt {

namespace {

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
}

} // namespace

QString StartupNotification::launchedWith() {
    if (onX11()) {
        if (QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface()) {
            if (const auto* id =
                    static_cast<const char*>(native->nativeResourceForIntegration("startupid"))) {
                return QString::fromLatin1(id);
            }
        }
        return {};
    }
    return qEnvironmentVariable("DESKTOP_STARTUP_ID");
}

QByteArray StartupNotification::removeMessage(const QString& id) {
    const QByteArray value = id.toUtf8();
    QByteArray message = "remove: ID=";
    if (value.contains('"') || value.contains('\\') || value.contains(' ')) {
        message += '"';
        for (const char c : value) {
            if (c == '"' || c == '\\') {
                message += '\\';
            }
            message += c;
        }
        message += '"';
    } else {
        message += value;
    }
    message += '\0';
    return message;
}

namespace {

void setNextStartupId(const QByteArray& id) {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (native == nullptr) {
        return;
    }
    if (auto function = native->nativeResourceFunctionForIntegration("setstartupid")) {
        // Qt hands out every such function under one type; this one takes the identifier.
        reinterpret_cast<void (*)(const char*)>(reinterpret_cast<void (*)()>(function))(id.constData());
    }
}

} // namespace

void StartupNotification::prepare(const QString& id) {
    if (id.isEmpty() || !onX11()) {
        return;
    }
    setNextStartupId(id.toUtf8());
    // Qt keeps it on its client leader window, where the window manager looks it up.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_flush(x11->connection());
    }
}

void StartupNotification::complete(const QString& id) {
    if (id.isEmpty() || !onX11()) {
        return;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        return;
    }
    setNextStartupId({});

    // The messages go to the root window, 20 bytes each, from a window of our own.
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_window_t sender = xcb_generate_id(connection);
    const std::uint32_t overrideRedirect = 1;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, sender, root, -100, -100, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &overrideRedirect);
    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    const QByteArray message = removeMessage(id);
    for (qsizetype at = 0; at < message.size(); at += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = sender;
        event.type = at == 0 ? begin : more;
        std::memcpy(event.data.data8, message.constData() + at,
                    static_cast<std::size_t>(std::min<qsizetype>(20, message.size() - at)));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_destroy_window(connection, sender);
    xcb_flush(connection);
}

} // namespace orvane::platform::qt

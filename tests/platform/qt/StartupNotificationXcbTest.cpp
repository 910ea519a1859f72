#include "platform/qt/QtTestSupport.h"
#include "platform/qt/StartupNotification.h"
#include "platform/qt/XcbEnvironment.h"
#include "support/StartupMessages.h"

#include <QWindow>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace orvane::platform::qt {
namespace {

using orvane::testing::runUntil;
using orvane::testing::XcbEnvironment;
using support::StartupMessages;

TEST(StartupNotification, TheRemoveMessageQuotesWhatNeedsIt) {
    struct Case {
        const char* id;
        std::string message;
    };
    const Case cases[] = {
        {"gnome-shell/orvane/2871-0-laptop_TIME1234567",
         "remove: ID=gnome-shell/orvane/2871-0-laptop_TIME1234567"},
        {"a\"b\\c", "remove: ID=\"a\\\"b\\\\c\""},
        {"x", "remove: ID=x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(StartupNotification::removeMessage(c.id),
                  QByteArray(c.message.c_str(), qsizetype(c.message.size() + 1)));
    }
}

bool heard(StartupMessages& messages, const std::string& text) {
    const auto& all = messages.read();
    return std::find(all.begin(), all.end(), text) != all.end();
}

// A start handed over while the window is hidden: until the window is shown for it, the
// application carries the start's identifier for the window manager; then the launcher hears
// that the start is done, and windows shown later carry no identifier.
TEST(StartupNotificationOnX11, AWindowShownForAStartCarriesItAndTheStartEnds) {
    XcbEnvironment& environment = XcbEnvironment::current();
    StartupMessages messages(environment.displayName(), environment.desktop().authorityFile());
    const QString id = "launcher/orvane/4711-1-desk-with-a-long-name_TIME20260103";

    QWindow shown;
    shown.resize(200, 100);
    shown.create();
    EXPECT_EQ(messages.startupIdOf(shown.winId()), "");
    StartupNotification::prepare(id);
    // Qt's requests and the test's reach the server on two connections, in either order.
    EXPECT_TRUE(runUntil([&] { return messages.startupIdOf(shown.winId()) == id.toStdString(); }));
    shown.show();
    StartupNotification::complete(id);
    EXPECT_TRUE(runUntil([&] { return heard(messages, "remove: ID=" + id.toStdString()); }));
    ASSERT_TRUE(runUntil([&] { return shown.isExposed(); }));

    QWindow later;
    later.resize(200, 100);
    later.show();
    ASSERT_TRUE(runUntil([&] { return later.isExposed(); }));
    EXPECT_EQ(messages.startupIdOf(later.winId()), "");
}

// With the window shown already Qt maps nothing, so the end is announced by us alone.
TEST(StartupNotificationOnX11, AStartForAWindowShownAlreadyEndsToo) {
    XcbEnvironment& environment = XcbEnvironment::current();
    QWindow window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(runUntil([&] { return window.isExposed(); }));
    StartupMessages messages(environment.displayName(), environment.desktop().authorityFile());
    const QString id = "launcher/orvane/4711-2-desk_TIME20260104";
    StartupNotification::prepare(id);
    window.show();
    window.raise();
    StartupNotification::complete(id);
    EXPECT_TRUE(runUntil([&] { return heard(messages, "remove: ID=" + id.toStdString()); }));
    EXPECT_EQ(messages.read().size(), 1u);
    // Kept off the windows shown later.
    EXPECT_EQ(messages.startupIdOf(window.winId()), "");
}

} // namespace
} // namespace orvane::platform::qt

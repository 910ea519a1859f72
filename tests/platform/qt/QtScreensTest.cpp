/*
 * Checks how QtScreens describes Qt's screens as ScreenInfo values and finds the QScreen again
 * from such a description. The fixture makes a fresh QGuiApplication for each test, on the
 * offscreen platform unless the environment names another. Expected values are therefore read from
 * Qt itself, not written down. The rule for built-in output names works on plain strings and is
 * tested without an application.
 */
#include "platform/qt/QtScreens.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace orvane::platform::qt {
namespace {

class QtScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt picks its platform while QGuiApplication is constructed, so the variable has to be
        // set before that. A value already given is kept, which lets the same tests run on another
        // platform.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    // QGuiApplication takes argc by reference and needs argc and argv for as long as it lives, so
    // they are members declared before app_.
    int argc_ = 1;
    char name_[8] = "screens";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

TEST(QtScreensNames, BuiltInOutputNames) {
    struct Case {
        const char* name;
        bool builtIn;
    };
    // The built-in prefixes are eDP, LVDS and DSI, with or without a dash before the number. Case
    // matters: "eDP-1" is built in, "edp-1" is not.
    const Case cases[] = {
        {"eDP-1", true},   {"eDP1", true},    {"LVDS-1", true}, {"LVDS1", true},
        {"DSI-1", true},   {"HDMI-1", false}, {"DP-1", false},  {"edp-1", false},
        {"Orvane", false}, {"", false},       {"VGA-1", false}, {"XWAYLAND0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QtScreens::isBuiltInOutputName(QString::fromLatin1(c.name)), c.builtIn);
    }
}

TEST_F(QtScreensTest, DescribesEveryScreenQtLists) {
    QtScreens screens;
    const QList<QScreen*> all = QGuiApplication::screens();
    const std::vector<ScreenInfo> described = screens.screens();
    ASSERT_FALSE(all.isEmpty());
    // Fatal on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(described.size(), static_cast<std::size_t>(all.size()));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QScreen& screen = *all[i];
        const ScreenInfo& info = described[static_cast<std::size_t>(i)];
        EXPECT_EQ(info.name, screen.name().toStdString());
        EXPECT_EQ(info.frameX, screen.geometry().x());
        EXPECT_EQ(info.frameY, screen.geometry().y());
        EXPECT_EQ(info.frameWidth, screen.geometry().width());
        EXPECT_EQ(info.frameHeight, screen.geometry().height());
        EXPECT_EQ(info.backingScale, screen.devicePixelRatio());
        EXPECT_EQ(info.topSafeAreaInset, 0);
        // The rate is rounded to a whole number, so 59.94 Hz is described as 60.
        EXPECT_EQ(info.maximumFramesPerSecond, std::lround(screen.refreshRate()));
        // Identifiers are positions in Qt's list counted from 1, so the first screen has 1.
        EXPECT_EQ(info.displayIdentifier, static_cast<std::uint32_t>(i + 1));
        EXPECT_EQ(info.isBuiltIn, QtScreens::isBuiltInOutputName(screen.name()));
        // A negative size from Qt is described as 0.
        EXPECT_EQ(info.physicalWidthMillimeters, std::max(0.0, screen.physicalSize().width()));
        EXPECT_EQ(info.physicalHeightMillimeters, std::max(0.0, screen.physicalSize().height()));
    }
}

TEST_F(QtScreensTest, FindsTheScreenADescriptionWasMadeOf) {
    QtScreens screens;
    for (const ScreenInfo& info : screens.screens()) {
        EXPECT_EQ(QtScreens::find(info)->name().toStdString(), info.name);
    }
    ScreenInfo gone;
    gone.name = "HDMI-9";
    // This identifier belongs to the first screen, so a lookup that fell back to it would wrongly
    // find one.
    gone.displayIdentifier = 1;
    EXPECT_EQ(QtScreens::find(gone), nullptr); // a named screen is found by its name only
    ScreenInfo unnamed;
    // With an empty name the identifier decides: 1 leads to index 0.
    unnamed.displayIdentifier = 1;
    EXPECT_EQ(QtScreens::find(unnamed), QGuiApplication::screens().at(0));
    // One past the last position; with a single screen this is 2, which no screen has.
    unnamed.displayIdentifier = static_cast<std::uint32_t>(QGuiApplication::screens().size() + 1);
    EXPECT_EQ(QtScreens::find(unnamed), nullptr);
}

TEST_F(QtScreensTest, MainScreenIsThePrimaryScreen) {
    QtScreens screens;
    auto main = screens.mainScreen();
    ASSERT_TRUE(main);
    // The position is looked up, so the test does not depend on the primary screen being first in
    // the list.
    const qsizetype position = QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen());
    EXPECT_EQ(*main, screens.screens().at(static_cast<std::size_t>(position)));
}

} // namespace
} // namespace orvane::platform::qt

/*
 * Drives the settings view from both sides: clicks and keys on its controls must reach the store
 * behind it, and values in the store must reach the controls. Tests about single controls build
 * the view on an in-memory store, while those about the file or a second process use the path that
 * the fixture prepares. The store a view is built on is declared before the view, so the view is
 * destroyed first and does not outlive it.
 */
#include "ui/SettingsView.h"

#include "fakes/TestFiles.h"
#include "platform/DefaultsFile.h"
#include "platform/MemoryDefaults.h"
#include "platform/qt/QtTestSupport.h"
#include "platform/qt/UserDefaultsStore.h"
#include "ui/Switch.h"
#include "ui/UiTestSupport.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using orvane::testing::runUntil;
using platform::Defaults;

class SettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fakes::freshFolder("orvane-settings");
        // Only the path is formed here. The first test relies on the file being absent, both to
        // see the defaults and to check that none is written.
        path_ = folder_ / "defaults.json";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
    std::filesystem::path path_;
};

TEST_F(SettingsViewTest, AFreshStoreShowsTheDefaults) {
    platform::UserDefaultsStore defaults(path_);
    SettingsView view(defaults);
    EXPECT_TRUE(view.smoothMotion()->isChecked());
    EXPECT_EQ(view.smoothnessMargin()->currentText(), "20 ms");
    EXPECT_TRUE(view.smoothnessMargin()->isEnabled());
    EXPECT_TRUE(view.fixedRefreshRate()->isChecked());
    EXPECT_FALSE(view.showsStatistics()->isChecked());
    EXPECT_FALSE(view.developerMode()->isChecked());
    QStringList choices;
    for (int i = 0; i < view.smoothnessMargin()->count(); ++i) {
        choices << view.smoothnessMargin()->itemText(i);
    }
    // The order counts as well as the texts, because the next test moves through the entries by
    // key.
    EXPECT_EQ(choices, QStringList({"Adaptive", "10 ms", "20 ms", "25 ms", "30 ms"}));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.width(), 500);
    // The height may be up to a quarter below the size hint, whereas the width must match exactly.
    EXPECT_GE(view.height(), view.sizeHint().height() * 3 / 4);
    EXPECT_FALSE(std::filesystem::exists(path_)) << "showing the settings writes nothing";
}

TEST_F(SettingsViewTest, EachControlWritesItsDefaultAtOnce) {
    platform::MemoryDefaults defaults;
    SettingsView view(defaults);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    struct Case {
        Switch* control;
        std::string_view key;
        // The state after one click, so it is the opposite of the control's default.
        bool after;
    };
    const std::vector<Case> table{
        {view.smoothMotion(), "smoothMotion", false},
        {view.fixedRefreshRate(), "fixedRefreshRate", false},
        {view.showsStatistics(), "showsStatistics", true},
        {view.developerMode(), "developerMode", true},
    };
    // The clicks accumulate on one view and one store. After the loop Smooth Motion is off, which
    // the checks below depend on.
    for (const auto& c : table) {
        QTest::mouseClick(c.control, Qt::LeftButton);
        EXPECT_EQ(defaults.boolean(c.key), c.after) << c.key;
        EXPECT_EQ(c.control->isChecked(), c.after) << c.key;
    }
    EXPECT_FALSE(view.smoothnessMargin()->isEnabled()) << "Smooth Motion is off";
    EXPECT_EQ(view.smoothnessMargin()->currentText(), "20 ms") << "it keeps its value";

    // A second click turns Smooth Motion on again; the margin has to be enabled before it can take
    // the key presses.
    QTest::mouseClick(view.smoothMotion(), Qt::LeftButton);
    ASSERT_TRUE(view.smoothnessMargin()->isEnabled());
    view.smoothnessMargin()->setFocus();
    // From "20 ms" one step down is "25 ms", stored as the number 25. Home then jumps to the first
    // entry, "Adaptive", stored as 0.
    QTest::keyClick(view.smoothnessMargin(), Qt::Key_Down);
    EXPECT_EQ(defaults.integer("smoothMotionFloorMillis"), 25);
    QTest::keyClick(view.smoothnessMargin(), Qt::Key_Home);
    EXPECT_EQ(defaults.integer("smoothMotionFloorMillis"), 0);
    EXPECT_EQ(view.smoothnessMargin()->currentText(), "Adaptive");
    testing::screenshot(view, "settings");
}

TEST_F(SettingsViewTest, TheMarginShowsTheStoredValueOnly) {
    struct Case {
        std::optional<Defaults::Value> stored;
        QString shown; // empty: no entry selected
    };
    // Only an integer that matches an entry selects one. 15 is not rounded to a neighbour, and the
    // string "25" is not converted; just the absent value falls back to 20.
    const std::vector<Case> table{
        {std::nullopt, "20 ms"},
        {Defaults::Value{std::int64_t{0}}, "Adaptive"},
        {Defaults::Value{std::int64_t{30}}, "30 ms"},
        {Defaults::Value{std::int64_t{15}}, ""},
        {Defaults::Value{std::int64_t{-10}}, ""},
        {Defaults::Value{std::string("25")}, ""},
    };
    for (const auto& c : table) {
        platform::MemoryDefaults defaults;
        defaults.setValue("smoothMotionFloorMillis", c.stored);
        SettingsView view(defaults);
        EXPECT_EQ(view.smoothnessMargin()->currentText(), c.shown) << c.shown.toStdString();
        // An empty text must come from having no selection, index -1, and not from an entry with a
        // blank label.
        EXPECT_EQ(view.smoothnessMargin()->currentIndex() == -1, c.shown.isEmpty());
    }
}

TEST_F(SettingsViewTest, ControlsFollowAChangeMadeByAnotherProcess) {
    platform::UserDefaultsStore defaults(path_);
    SettingsView view(defaults);
    view.show();

    // Another process replaces the file, as a second instance of the store on another machine's
    // settings sync would: written beside it, then moved over it.
    platform::DefaultsFile::Contents contents;
    contents.values = {{"smoothMotion", false},
                       {"showsStatistics", true},
                       {"developerMode", true},
                       {"smoothMotionFloorMillis", std::int64_t{10}}};
    // Staged in the same folder, so the move is a rename within one file system and the store
    // cannot read a half-written file.
    const auto staged = folder_ / "staged.json";
    platform::DefaultsFile::write(staged, contents);
    ASSERT_EQ(QProcess::execute("/bin/sh", {"-c", QString("mv '%1' '%2'")
                                                      .arg(QString::fromStdString(staged.string()),
                                                           QString::fromStdString(path_.string()))}),
              0);
    // Statistics start switched off, so seeing them on proves that the new file was read. The
    // checks that follow do not wait again: one reload has to update all controls.
    ASSERT_TRUE(runUntil([&] { return view.showsStatistics()->isChecked(); }));
    EXPECT_FALSE(view.smoothMotion()->isChecked());
    EXPECT_TRUE(view.developerMode()->isChecked());
    EXPECT_EQ(view.smoothnessMargin()->currentText(), "10 ms");
    EXPECT_FALSE(view.smoothnessMargin()->isEnabled());

    // A second store on the same file (the settings sync of the other session) turns it back.
    platform::UserDefaultsStore other(path_);
    other.setBoolean("showsStatistics", false);
    other.setBoolean("smoothMotion", true);
    // The two values are written one after the other and may arrive separately, so each gets its
    // own wait. The margin is checked last because it depends on Smooth Motion.
    ASSERT_TRUE(runUntil([&] { return !view.showsStatistics()->isChecked(); }));
    EXPECT_TRUE(runUntil([&] { return view.smoothMotion()->isChecked(); }));
    EXPECT_TRUE(view.smoothnessMargin()->isEnabled());
}

} // namespace
} // namespace orvane::ui

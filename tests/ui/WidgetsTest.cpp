/*
 * Checks the main window's building blocks by the sizes, positions and texts they end up with on a
 * real window. Most tests build a widget, show it and wait until it is exposed before they
 * measure, because a layout gives its final geometry once the window is shown. Clicks are sent as
 * mouse events and counted through the callback handed to the widget. Expected positions are
 * mostly written relative to another widget or a fixed padding, so that they do not depend on the
 * font.
 */
#include "ui/BridgeDetailRows.h"
#include "ui/InfoRow.h"
#include "ui/InfoSection.h"
#include "ui/PermissionCallout.h"
#include "ui/RoleButton.h"
#include "ui/RoleChooser.h"
#include "ui/RoleHeader.h"
#include "ui/Style.h"
#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using ::testing::ElementsAre;

TEST(InfoSectionTest, HiddenRowsTakeNoSpace) {
    InfoSection section;
    // The width is fixed so that both heights compared below belong to the same line wrapping.
    section.setFixedWidth(512);
    auto* first = new InfoRow("Extended display", "3456 × 2234 at 120 Hz");
    auto* absent = new InfoRow("Performance", "120 Hz");
    auto* last = new InfoRow("Thunderbolt", "Connected");
    section.addRow(first);
    section.addRow(absent);
    section.addRow(last);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    // Measured while all three rows show. Hiding one must lower the hint at once by exactly that
    // row's own height, so no gap or spacing may stay behind for it.
    const int withAll = section.sizeHint().height();
    absent->hide();
    EXPECT_THAT(section.visibleRows(), ElementsAre(first, last));
    EXPECT_EQ(section.sizeHint().height(), withAll - absent->sizeHint().height());
    EXPECT_EQ(first->value(), "3456 × 2234 at 120 Hz");
    // alignment() also carries the vertical flag, so the horizontal part is masked out before the
    // comparison.
    EXPECT_EQ(first->valueLabel()->alignment() & Qt::AlignRight, Qt::AlignRight);
}

TEST(InfoSectionTest, VerticalPaddingGoesAboveTheFirstRowAndBelowTheLastOnly) {
    InfoSection plain;
    InfoSection padded;
    padded.setVerticalPadding(4);
    // Both sections get the same rows and width, which leaves the padding as the one difference
    // between them.
    for (InfoSection* section : {&plain, &padded}) {
        section->setFixedWidth(512);
        section->addRow(new InfoRow("Extended display", "3456 × 2234 at 120 Hz"));
        section->addRow(new InfoRow("Thunderbolt", "Connected"));
        section->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(section));
    }
    // 4 above the first row and 4 below the last make 8. Padding around each of the two rows would
    // give 16, and the second row would then sit 12 lower instead of 4.
    EXPECT_EQ(padded.sizeHint().height(), plain.sizeHint().height() + 8);
    for (std::size_t i = 0; i < 2; ++i) {
        const QRect before = plain.rows()[i]->geometry();
        const QRect after = padded.rows()[i]->geometry();
        EXPECT_EQ(after.top(), before.top() + 4) << i;
        EXPECT_EQ(after.left(), before.left()) << i;
        EXPECT_EQ(after.width(), before.width()) << i;
    }
}

TEST(InfoRowTest, ALongValueWrapsInsteadOfBeingCut) {
    InfoSection section;
    section.setFixedWidth(512);
    const QString longValue =
        "fe80::1c2b:3dff:fe4a:5b6c%thunderbolt0 and a good deal more text that cannot fit on one line";
    auto* row = new InfoRow("Addresses", longValue);
    auto* shortRow = new InfoRow("Thunderbolt", "Connected");
    section.addRow(row);
    section.addRow(shortRow);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    EXPECT_EQ(row->value(), longValue);
    // One and a half times a single line separates one line from two without relying on exact font
    // heights: if a line is 17 high the limit is 25, which two lines of 34 pass and one does not.
    EXPECT_GT(row->valueLabel()->height(), shortRow->valueLabel()->height() * 3 / 2);
    // Wrapping must also keep the label inside the row; a tall label could still run past the
    // right edge.
    EXPECT_LE(row->valueLabel()->geometry().right(), row->width());
}

TEST(BridgeDetailRowsTest, PresentOnlyWithAddressesAndWhileAllowed) {
    struct Case {
        const char* what;
        std::optional<discovery::BridgeState> bridge;
        bool allowed;
        bool present;
        QString value;
    };
    const discovery::BridgeState two{"thunderbolt0", 5, true, {"169.254.10.2", "fe80::1%thunderbolt0"}};
    const discovery::BridgeState none{"thunderbolt0", 5, true, {}};
    // The row shows when there is at least one address and it is allowed. The second case keeps
    // its value while hidden, so setAllowed() changes the visibility and not the text. Addresses
    // are joined one to a line.
    const std::vector<Case> table{
        {"two addresses", two, true, true, "169.254.10.2\nfe80::1%thunderbolt0"},
        {"statistics off", two, false, false, "169.254.10.2\nfe80::1%thunderbolt0"},
        {"no addresses", none, true, false, ""},
        {"no bridge", std::nullopt, true, false, ""},
    };
    for (const auto& c : table) {
        InfoSection section;
        auto* rows = new BridgeDetailRows;
        section.addRow(rows);
        rows->setBridge(c.bridge);
        rows->setAllowed(c.allowed);
        section.show();
        EXPECT_EQ(rows->label(), "Addresses") << c.what;
        EXPECT_EQ(rows->isPresent(), c.present) << c.what;
        // isHidden() tells whether the row itself was hidden, whatever the state of its window, so
        // there is no need to wait for the section to be exposed.
        EXPECT_EQ(!rows->isHidden(), c.present) << c.what;
        EXPECT_EQ(rows->value(), c.value) << c.what;
        // Selectable, so that an address can be copied.
        EXPECT_TRUE(rows->valueLabel()->textInteractionFlags() & Qt::TextSelectableByMouse) << c.what;
    }
}

TEST(RoleButtonTest, ClickingAnywhereOnTheTileChooses) {
    int chosen = 0;
    RoleButton tile("display.2", "Extend this computer",
                    "This is the computer I work on. Add a display that appears on the other computer.",
                    [&] { ++chosen; });
    tile.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
    EXPECT_EQ(tile.size(), QSize(220, 200));
    EXPECT_EQ(tile.title(), "Extend this computer");
    EXPECT_EQ(tile.symbol(), "display.2");
    // Two points near opposite corners of the 220 by 200 tile, its centre, and one lower down.
    // Labels lying on the tile must not swallow a click, and the total of 4 shows that none counts
    // twice.
    for (QPoint at : {QPoint(10, 10), QPoint(110, 100), QPoint(110, 150), QPoint(210, 190)}) {
        QTest::mouseClick(&tile, Qt::LeftButton, {}, at);
    }
    EXPECT_EQ(chosen, 4);
}

TEST(RoleChooserTest, EachTileChoosesItsRole) {
    std::vector<app::Role> chosen;
    // The margins leave 560 - 48 = 512 for the chooser, enough for two tiles of 220 and the gap of
    // 16, together 456.
    QWidget window; // the main window's content: 560 wide with a 24-point margin
    window.setFixedWidth(560);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* chooser = new RoleChooser([&](app::Role role) { chosen.push_back(role); });
    layout->addWidget(chooser);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(chooser->senderTile()->title(), "Extend this computer");
    EXPECT_EQ(chooser->senderTile()->symbol(), "display.2");
    EXPECT_EQ(chooser->receiverTile()->title(), "Be the display");
    EXPECT_EQ(chooser->receiverTile()->detail(),
              "Use this computer's screen as the other computer's extended display.");
    // The receiver is clicked first, against the order of the tiles, so that swapped callbacks
    // would show in the recorded order.
    QTest::mouseClick(chooser->receiverTile(), Qt::LeftButton);
    QTest::mouseClick(chooser->senderTile(), Qt::LeftButton);
    EXPECT_THAT(chosen, ElementsAre(app::Role::receiver, app::Role::sender));
    EXPECT_EQ(chooser->senderTile()->geometry().top(), chooser->receiverTile()->geometry().top());
    // QRect::right() is the last pixel inside, left + width - 1, hence the extra 1. With the
    // sender tile at 24 its right() is 243; a receiver tile at 260 gives 260 - 243 - 1 = 16.
    EXPECT_EQ(chooser->receiverTile()->geometry().left() - chooser->senderTile()->geometry().right() - 1, 16);
    EXPECT_TRUE(std::filesystem::exists(testing::screenshot(window, "role-chooser")));
}

TEST(RoleHeaderTest, DotIsGreenOnlyWhileActive) {
    RoleHeader header("display", "Display for another computer");
    EXPECT_EQ(header.title(), "Display for another computer");
    header.setStatus("Showing Work", true);
    EXPECT_EQ(header.status(), "Showing Work");
    EXPECT_EQ(header.dotColor(), Style::green());
    // Goes from active back to inactive on the same header, so a dot that merely stayed green
    // would be caught.
    header.setStatus("Paused — switch to Orvane to show Work", false);
    EXPECT_FALSE(header.isActive());
    EXPECT_NE(header.dotColor(), Style::green());
}

// GNOME's refusal lasts while its screen is locked: the notice says so and tries again; it sends
// nobody to a settings panel that cannot change it.
TEST(PermissionCalloutTest, SaysWhatGnomeDoesAndTriesAgain) {
    int tries = 0;
    PermissionCallout callout([&] { ++tries; });
    callout.setFixedWidth(512);
    callout.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&callout));
    const auto buttons = callout.findChildren<QPushButton*>();
    // Exactly one button: a second one, such as a way into the settings, would break the rule
    // stated above.
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(callout.tryAgainButton()->text(), "Try Again");
    QTest::mouseClick(callout.tryAgainButton(), Qt::LeftButton);
    EXPECT_EQ(tries, 1);
    std::vector<QString> texts;
    for (const QLabel* label : callout.findChildren<QLabel*>()) {
        texts.push_back(label->text());
    }
    EXPECT_THAT(texts, ::testing::Contains(QString("GNOME Is Not Sharing the Screen")));
    EXPECT_THAT(texts, ::testing::Contains(QString(PermissionCallout::explanation)));
    testing::screenshot(callout, "permission-callout");
}

} // namespace
} // namespace orvane::ui

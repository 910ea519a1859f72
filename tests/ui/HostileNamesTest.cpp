// Names that come from the network are shown as they are written: a receiver advertised with
// markup in its name must not turn into formatted text anywhere in the sender's window.
#include "platform/qt/QtTestSupport.h"
#include "ui/ModelWorld.h"
#include "ui/SenderView.h"
#include "ui/UiTestSupport.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using orvane::testing::runUntil;
using Status = session::SenderSession::Status;

TEST(HostileNamesTest, MarkupInAReceiverNameIsShownAsWritten) {
    const std::string hostile = "<h1><font color=red>PWNED</font></h1>";
    testing::ModelWorld world;
    world.resolveHangs = true; // stays "Connecting to …" with the name in view
    auto& model = world.make();
    SenderView view(model, model.sender(), world.defaults, SenderView::Actions{});
    view.setFixedWidth(512);
    model.sender().start();
    ASSERT_TRUE(runUntil([&] { return model.sender().status() == Status::waitingForCable(); }));
    world.reportBridge(testing::ModelWorld::bridgeUp());
    ASSERT_TRUE(runUntil([&] { return model.sender().status() == Status::searching(); }));
    world.browsed({hostile});
    ASSERT_TRUE(runUntil([&] { return model.sender().status().text() == hostile; }));
    testing::shownScreenshot(view, "sender-hostile-name");

    bool shown = false;
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        shown = shown || label->text().contains(QString::fromStdString(hostile));
    }
    EXPECT_TRUE(shown) << "the name is shown as written";
}

} // namespace
} // namespace orvane::ui

// The update check against servers that misbehave: every check ends within its deadline with
// the reason in words, reads no more than the feed's limit, and what a feed says is shown as
// plain text with the dialog's buttons in view.
#include "HostileFeedServer.h"
#include "UiTestSupport.h"
#include "platform/MemoryDefaults.h"
#include "platform/qt/QtTestSupport.h"
#include "ui/AppMenus.h"
#include "ui/UpdateDialog.h"
#include "ui/Updater.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalSpy>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>

namespace orvane::ui {
namespace {

using namespace std::chrono_literals;
using Kind = testing::HostileFeedServer::Kind;
using orvane::testing::runUntil;

// Returns the peak resident size in bytes, or 0 when the line is missing. The kernel gives it in
// kB: from "VmHWM: 51200 kB", stoull skips the blanks, stops at the unit and yields 51200, which
// becomes 52428800.
std::uint64_t peakResidentOfThisProcess() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// Writing 5 to clear_refs makes Linux set the peak back to the current resident size. The
// temporary stream is flushed and closed at the end of the statement, so the next reading already
// sees it. A failed write goes unnoticed and leaves the old, higher peak in place.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Both texts go into the JSON as they are, so a caller has to pass them already escaped. Version
// 9.0 is newer than the 0.1.0 the updaters here are given, so an accepted feed means an available
// update.
std::string feed(const std::string& url, const std::string& notes = "") {
    return R"({"version": "9.0", "url": ")" + url + R"(", "notes": ")" + notes + R"("})";
}

TEST(UpdaterHostileFeedTest, EveryCheckEndsInTimeWithItsReasonAndBoundedMemory) {
    testing::HostileFeedServer server;
    platform::MemoryDefaults defaults;
    defaults.setText("updateFeedURL", server.url());
    // One updater serves all cases in turn, so a check that left it busy or kept an old result
    // would upset the next one. The 2 s deadline is the one named in the expected reasons.
    Updater updater(defaults, "0.1.0", nullptr, 2s);
    struct Case {
        const char* what;
        Kind kind;
        std::string text;
        std::string reason; // empty: a newer version is offered
    };
    const Case cases[] = {
        {"endless chunked body", Kind::endless, "", "larger than 64 KiB"},
        {"1 GiB announced", Kind::huge, "", "larger than 64 KiB"},
        {"1 GiB unannounced", Kind::unannounced, "", "larger than 64 KiB"},
        {"gzip of endless zeros", Kind::gzipBomb, "", "larger than 64 KiB"},
        {"a byte every 200 ms", Kind::trickle, "", "did not arrive within 2 seconds"},
        {"silence", Kind::silent, "", "did not arrive within 2 seconds"},
        {"redirected for ever", Kind::redirect, server.url() + "?{n}", "redirect"},
        {"redirected to a file", Kind::redirect, "file:///etc/passwd", "not http or https"},
        {"redirected to ftp", Kind::redirect, "ftp://127.0.0.1/feed.json", "not http or https"},
        {"download from a file", Kind::answer, feed("file:///etc/passwd"), "is not an https address"},
        {"download javascript", Kind::answer, feed("javascript:alert(1)"), "is not an https address"},
        {"download over plain http", Kind::answer, feed("http://example.org/orvane.deb"),
         "is not an https address"},
        {"download without a host", Kind::answer, feed("https:///orvane.deb"), "is not an https address"},
        {"https download", Kind::answer, feed("https://example.org/orvane.deb"), ""},
        {"http download on this computer", Kind::answer, feed("http://127.0.0.1:9/orvane.deb"), ""},
    };
    const auto baseline = peakResidentOfThisProcess();
    std::uint64_t worst = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.behave(c.kind, c.text);
        // The reset comes right before the reading, so before is close to the current size and the
        // difference to after is what this one check added at its highest point, even if the
        // memory has been freed since.
        resetPeak();
        const auto before = peakResidentOfThisProcess();
        // A new spy for each case starts at zero, and it has to be connected before the check
        // starts or it could miss the signal.
        QSignalSpy finished(&updater, &Updater::finished);
        ASSERT_TRUE(updater.canCheckForUpdates());
        updater.checkForUpdates();
        EXPECT_FALSE(updater.canCheckForUpdates()) << "one check at a time";
        // The deadline is 2 s; the rest is room for a loaded machine.
        ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, 10s));
        ASSERT_TRUE(updater.lastResult());
        const auto& result = *updater.lastResult();
        if (c.reason.empty()) {
            EXPECT_EQ(result.kind, UpdateCheck::Kind::available) << result.message;
        } else {
            EXPECT_EQ(result.kind, UpdateCheck::Kind::failed);
            EXPECT_THAT(result.message, ::testing::HasSubstr(c.reason)) << server.requests();
        }
        EXPECT_TRUE(updater.canCheckForUpdates()) << "the next check can start";
        const auto after = peakResidentOfThisProcess();
        // The values are unsigned; without the comparison a peak lower than before would wrap
        // round to a huge growth.
        const auto growth = after > before ? after - before : 0;
        worst = std::max(worst, growth);
        // 16U << 20 is 16 MiB: ample for a 64 KiB feed and its network buffers, but far below the
        // 1 GiB bodies, so reading one of those into memory fails here.
        EXPECT_LT(growth, 16U << 20) << "the peak grew by " << (growth >> 20) << " MiB";
        std::cout << c.what << ": peak grew by " << (growth >> 10) << " KiB\n";
    }
    std::cout << "peak resident before the hostile feeds " << (baseline >> 20)
              << " MiB; largest growth during one check " << (worst >> 10) << " KiB\n";
}

// Finds the dialog among the application's top-level widgets, as the test has no pointer to it.
// Returns null until one is visible, which lets runUntil poll it; the type check is what makes the
// caller's static_cast valid.
QWidget* shownDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<UpdateDialog*>(widget) != nullptr) {
            return widget;
        }
    }
    return nullptr;
}

TEST(UpdaterHostileFeedTest, NotesArePlainTextInAScrollingBoxAndTheButtonsStayInView) {
    testing::HostileFeedServer server;
    std::string notes;
    // Each round adds 74 bytes, so the loop ends after 811 rounds with 60014 bytes. With the JSON
    // around it the feed stays under 64 KiB and is not refused for its size. The doubled backslash
    // puts the JSON escape \n into the text, not a raw line break.
    while (notes.size() < 60000) {
        notes += "<h1><font color=red>PWNED</font></h1><img src=file:///etc/hostname> line\\n";
    }
    server.behave(Kind::answer, feed("https://example.org/orvane.deb", notes));
    platform::MemoryDefaults defaults;
    defaults.setText("updateFeedURL", server.url());
    Updater updater(defaults, "0.1.0");
    QMainWindow window;
    AppMenus menus(*window.menuBar(), defaults, updater, {});
    window.show();
    menus.checkForUpdates()->trigger();
    ASSERT_TRUE(runUntil([] { return shownDialog() != nullptr; }));
    auto* dialog = static_cast<UpdateDialog*>(shownDialog());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    ASSERT_NE(dialog->notes(), nullptr);
    // The tags must come back as characters; had the box read them as HTML, its plain text would
    // start with PWNED.
    EXPECT_TRUE(dialog->notes()->toPlainText().startsWith("<h1><font color=red>PWNED</font></h1><img"));
    EXPECT_EQ(dialog->headline()->textFormat(), Qt::PlainText);
    ASSERT_NE(dialog->download(), nullptr);
    const QRect screen = dialog->screen()->availableGeometry();
    EXPECT_LE(dialog->frameGeometry().height(), screen.height());
    EXPECT_TRUE(dialog->download()->isVisible());
    // isVisible() is also true for a button pushed outside its window, so its rectangle is mapped
    // into the dialog's coordinates and must lie wholly within the dialog.
    const QRect button(dialog->download()->mapTo(dialog, QPoint(0, 0)), dialog->download()->size());
    EXPECT_TRUE(dialog->rect().contains(button)) << "the Download button lies inside the dialog";
    testing::screenshot(*dialog, "update-available-hostile-notes");
    dialog->close();
}

TEST(UpdaterHostileFeedTest, AFailedCheckShowsItsReason) {
    // The kind is left at its default, and the headline expected below shows that the dialog
    // treats such a result as a failure.
    UpdateCheck failed;
    failed.current = "0.1.0";
    failed.message = "The release feed did not arrive within 15 seconds";
    UpdateDialog dialog(failed);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.headline()->text(), "Could not check for updates.");
    EXPECT_EQ(dialog.detail()->text().toStdString(), failed.message);
    // A failed check has neither notes nor a Download button, and the accessors return null for
    // them; callers have to test before use.
    EXPECT_EQ(dialog.notes(), nullptr);
    EXPECT_EQ(dialog.download(), nullptr);
    testing::screenshot(dialog, "update-failed");
}

} // namespace
} // namespace orvane::ui

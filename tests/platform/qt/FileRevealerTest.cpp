/*
 * Checks the two ways FileRevealer::reveal shows a file and what it logs when neither works. Each
 * test makes a PrivateSessionBus first, so the test itself decides whether a file manager can be
 * found. One test registers FakeFileManager there; the others leave the name without an owner, so
 * the open command is tried. That command is a small script that writes its argument into a file,
 * where the test can read it. Outcomes arrive later, so the tests wait for them with runUntil.
 */
#include "platform/qt/FileRevealer.h"

#include "fakes/PrivateSessionBus.h"
#include "fakes/TestFiles.h"
#include "platform/CapturingLogSink.h"
#include "platform/qt/QtTestSupport.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <fstream>
#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

using testing::application;
using testing::runUntil;

// The file manager's side of ShowItems, as a desktop's file manager offers it.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    // Starts as text that differs from the expected empty id, so a call that never came cannot
    // pass the check.
    QString startupId = "unset";
public slots:
    // The object is registered with ExportScriptableSlots, so without Q_SCRIPTABLE this slot would
    // not be offered on the bus.
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& startup) {
        shown = uris;
        startupId = startup;
    }
};

// An open command that writes what it was asked to open into a file.
std::filesystem::path recordingOpener(const std::filesystem::path& folder) {
    const auto script = folder / "open";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable. The quotes in it keep an argument or folder with spaces in one piece.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (folder / "opened").string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

TEST(FileRevealer, TheFileManagerIsAskedToShowTheFile) {
    fakes::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon could not be started";
    application();
    // A named connection of its own makes the fake a separate peer on the bus.
    QDBusConnection service =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "file-manager");
    ASSERT_TRUE(service.isConnected());
    FakeFileManager manager;
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &manager,
                                       QDBusConnection::ExportScriptableSlots));
    // The name is taken after the object is in place, so a caller that finds the service also
    // finds the object.
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    const auto folder = fakes::freshFolder("orvane-reveal");
    FileRevealer::setOpenCommand(recordingOpener(folder).string());

    // The space in the name checks that such a path still arrives as a single URI.
    const auto file = folder / "frame timing.csv";
    FileRevealer::reveal(file);

    ASSERT_TRUE(runUntil([&] { return !manager.shown.isEmpty(); }));
    EXPECT_EQ(manager.shown,
              QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString()});
    EXPECT_EQ(manager.startupId, "");
    EXPECT_FALSE(std::filesystem::exists(folder / "opened"));
    QDBusConnection::disconnectFromBus("file-manager");
}

TEST(FileRevealer, WithoutAFileManagerTheFolderIsOpened) {
    fakes::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon could not be started";
    application();
    const auto folder = fakes::freshFolder("orvane-reveal");
    FileRevealer::setOpenCommand(recordingOpener(folder).string());

    FileRevealer::reveal(folder / "sender.csv");

    // The shell creates the output file before printf fills it, so existence alone could be seen
    // too early. The expected argument is the folder, not the sender.csv inside it.
    ASSERT_TRUE(runUntil([&] {
        return std::filesystem::exists(folder / "opened") &&
               fakes::contentsOf(folder / "opened") == folder.string();
    }));
}

TEST(FileRevealer, NeitherWorkingIsLoggedAndIgnored) {
    fakes::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon could not be started";
    application();
    auto log = CapturingLogSink::install();
    FileRevealer::setOpenCommand("/nonexistent/orvane-open");

    FileRevealer::reveal("/tmp/sender.csv");

    ASSERT_TRUE(runUntil([&] {
        return log->contains(LogCategory::app, LogLevel::error,
                             "Cannot reveal /tmp/sender.csv: no file manager answered and "
                             "/nonexistent/orvane-open could not be started");
    }));
}

} // namespace
} // namespace orvane::platform

#include "FileRevealerTest.moc"

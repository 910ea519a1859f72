/*
 * Checks which terminal TerminalLauncher picks from PATH and what environment it starts it with.
 * Small shell scripts take the place of the terminals and write their arguments and display
 * variables to a file, which the test waits for and compares.
 */
#include "ui/TerminalLauncher.h"

#include "fakes/Eventually.h"
#include "fakes/TestFiles.h"
#include "platform/qt/QtTestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

// A stand-in terminal named `name` on a PATH of its own that writes its arguments and the
// variables that decide where it opens to `out`.
void installTerminal(const std::filesystem::path& bin, const std::string& name,
                     const std::filesystem::path& out) {
    const auto path = bin / name;
    std::ofstream script(path);
    // The text is written to a .part file and then renamed, so a reader never sees half a line. mv
    // needs its full path because PATH holds only the test's folder. ${WAYLAND_DISPLAY-unset}
    // tells a removed variable from an empty one.
    script << "#!/bin/sh\n"
           << "echo \"$0 $*|DISPLAY=$DISPLAY|XAUTHORITY=$XAUTHORITY|WAYLAND_DISPLAY=${WAYLAND_DISPLAY-unset}|"
           << "GDK_BACKEND=$GDK_BACKEND|QT_QPA_PLATFORM=$QT_QPA_PLATFORM\" > " << out.string() << ".part\n"
           << "/bin/mv " << out.string() << ".part " << out.string() << "\n";
    script.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(TerminalLauncherTest, OpensTheFirstTerminalFoundOnTheSeparateDisplay) {
    orvane::testing::application();
    const auto bin = fakes::freshFolder("orvane-terminals");
    const auto out = bin / "started";
    fakes::ScopedEnv path("PATH", bin.c_str());
    fakes::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    const sender::DisplayConnection display{":7", "/run/test/Xauthority", true};

    // The folder is still empty, so nothing can be found or opened.
    EXPECT_FALSE(TerminalLauncher::find().has_value());
    EXPECT_FALSE(TerminalLauncher::open(display));

    // In order of preference: each one installed wins over those after it.
    struct Case {
        const char* name;
        const char* arguments;
    } cases[] = {
        {"xterm", ""}, {"konsole", "--separate"}, {"gnome-terminal", ""}, {"x-terminal-emulator", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier scripts stay in place, so each new one must win over all those installed before
        // it.
        installTerminal(bin, c.name, out);
        // Otherwise the wait below would end at once on the previous terminal's output.
        std::filesystem::remove(out);
        ASSERT_TRUE(TerminalLauncher::open(display));
        ASSERT_TRUE(fakes::eventually([&] { return std::filesystem::exists(out); }));
        EXPECT_EQ(fakes::contentsOf(out),
                  (bin / c.name).string() + " " + c.arguments +
                      "|DISPLAY=:7|XAUTHORITY=/run/test/Xauthority|WAYLAND_DISPLAY=unset|"
                      "GDK_BACKEND=x11|QT_QPA_PLATFORM=xcb\n");
    }
    std::filesystem::remove_all(bin);
}

} // namespace
} // namespace orvane::ui

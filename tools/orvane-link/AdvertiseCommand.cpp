// orvane-link advertise: advertises this machine as a receiver, with its panel's geometry, for
// people debugging a cable.

#include "Commands.h"
#include "RunLoop.h"
#include "SnapshotFormat.h"
#include "ToolOutput.h"
#include "UsageError.h"
#include "discovery/BonjourAdvertiser.h"
#include "link/Messages.h"
#include "link/PanelGeometry.h"
#include "platform/ComputerName.h"
#include "platform/qt/QtScreens.h"

#include <QByteArray>
#include <QtGlobal>
#include <net/if.h>

namespace orvane::tools {

// Checks the options and the interface before it starts anything. A missing or empty --interface,
// or an empty --name, throws UsageError; an interface the system does not know prints an error and
// returns 1. After that the result is that of the run loop.
int advertise(const Options& options) {
    const std::optional<std::string> interface = options.value("--interface");
    if (!interface || interface->empty()) {
        throw UsageError("advertise needs --interface NAME");
    }
    const std::string name = options.valueOr("--name", platform::ComputerName::current());
    if (name.empty()) {
        throw UsageError("--name must not be empty");
    }
    // Interface indexes start at 1; if_nametoindex returns 0 when the lookup fails.
    const std::uint32_t index = if_nametoindex(interface->c_str());
    if (index == 0) {
        ToolOutput::error("No network interface named " + *interface);
        return 1;
    }

    // Measuring the panel needs a window system; without one, Qt's offscreen screen stands in.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Qt picks its platform plugin when the GUI application object is created, so this must be
        // set before the loop and the screens below are made.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        ToolOutput::note("no display: measuring the offscreen platform's screen");
    }
    RunLoop loop(true);
    const platform::qt::QtScreens screens;
    const std::optional<platform::ScreenInfo> screen = link::builtInScreen(screens);
    const link::PanelGeometry panel =
        screen ? link::PanelGeometry::fromScreen(*screen) : link::defaultReceiverPanel;
    if (!screen) {
        ToolOutput::note("no screen: advertising the default panel");
    }

    // The advertiser is a local of this function, so it stays alive until exec returns.
    discovery::BonjourAdvertiser advertiser(name, link::defaultPort, index, panel.txtRecord());
    ToolOutput::line("advertising " + name + " on " + *interface + " (index " + std::to_string(index) +
                     "), port " + std::to_string(link::defaultPort) + ": " + SnapshotFormat::text(panel));
    // Bonjour can rename a service whose name is already taken, so the registered name may differ
    // from the one printed above.
    advertiser.setOnRegistered(
        [](const std::string& registered) { ToolOutput::line("registered as " + registered); });
    return loop.exec();
}

} // namespace orvane::tools

/*
 * Tries to show the virtual display on a spare output of an existing X server and falls back to a
 * plain RandR monitor. A short-lived probe connection first clears modes left by an earlier run
 * and lists the candidates. Then each candidate in turn gets a fresh connection and a placement,
 * and the first monitor that can be constructed is returned. If the list is empty or all
 * candidates are refused, createMonitor of the base class takes over with the reason.
 */
#include "sender/x11/OutputDisplayPlatform.h"

#include "platform/Log.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Error.h"
#include "platform/x11/XServerProcess.h"
#include "sender/x11/OutputScanout.h"
#include "sender/x11/X11VirtualMonitor.h"

namespace orvane::sender::x11 {

OutputDisplayPlatform::OutputDisplayPlatform(std::string displayName, std::string authorityFile,
                                             std::shared_ptr<platform::TaskCancellation> cancellation)
    : RandRMonitorDisplayPlatform(std::move(displayName), std::move(authorityFile), std::move(cancellation)) {
}

std::unique_ptr<sender::PlatformVirtualDisplay>
OutputDisplayPlatform::createDisplay(const sender::VirtualDisplayDescriptor& descriptor,
                                     // trying the outputs does not wait
                                     const platform::TaskCancellation&) {
    std::string why = "no output has a free CRTC";
    try {
        std::vector<OutputScanout::Candidate> candidates;
        std::string where;
        {
            // Throws when the size is out of range or RandR is too old; that ends in the outer
            // handler with a null result and no fallback, since the fallback needs the same
            // connection.
            auto probe = connect(descriptor);
            where = probe->name();
            // Has to come before the search, so that CRTCs freed here count as idle in it.
            OutputScanout::removeLeftovers(*probe);
            candidates = OutputScanout::candidates(*probe);
        }
        for (const auto& candidate : candidates) {
            // Each try has a connection of its own: a refused one is closed with what it made.
            auto connection = connect(descriptor);
            X11VirtualMonitor::Placement placement = placementRightOfEverything(*connection, descriptor);
            // Kept for the log line, as the placement is moved into the monitor before it is
            // written.
            const int x = placement.x, y = placement.y;
            placement.outputs = {candidate.output};
            placement.scanout = std::make_shared<OutputScanout>(candidate);
            // An X11Error here costs just this candidate and the loop goes on; another platform
            // error leaves the loop and returns null.
            try {
                auto monitor = std::make_unique<X11VirtualMonitor>(std::move(connection), nullptr, descriptor,
                                                                   std::move(placement), authorityFile());
                logDescriptor(descriptor, "output " + candidate.name + " of X display " + where, false);
                platform::Log::info(
                    platform::LogCategory::display,
                    "The virtual display is output " + candidate.name + " of the X server " + where +
                        " at +" + std::to_string(x) + "+" + std::to_string(y) +
                        ", scanned out by a CRTC of its own: the pointer and windows can enter it");
                return track(std::move(monitor));
            } catch (const platform::x11::X11Error& error) {
                platform::Log::error(platform::LogCategory::display,
                                     "Output " + candidate.name + " of the X server " + where +
                                         " cannot show the virtual display: " + error.what());
                why = "no output with a free CRTC took the mode";
            }
        }
    } catch (const platform::Error& error) {
        platform::Log::error(platform::LogCategory::display,
                             std::string("Could not add the virtual display's monitor: ") + error.what());
        return nullptr;
    }
    return createMonitor(descriptor, why);
}

} // namespace orvane::sender::x11

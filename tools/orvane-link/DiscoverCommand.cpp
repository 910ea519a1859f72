// orvane-link discover: the state of the link and the receivers found on it, for people
// debugging a cable.

#include "Commands.h"
#include "RunLoop.h"
#include "SnapshotFormat.h"
#include "ToolOutput.h"
#include "discovery/BonjourBrowser.h"
#include "discovery/BonjourResolution.h"
#include "discovery/BridgeMonitor.h"
#include "link/PanelGeometry.h"
#include "link/TransportError.h"
#include "platform/qt/CancellationToken.h"
#include "platform/qt/MainThread.h"
#include "settings/StoredDefaults.h"

#include <QObject>
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

namespace orvane::tools {

namespace {

// Time limit passed to resolve for one name; each new name gets its own resolve call.
constexpr double resolveSeconds = 3.0;

// The separator goes in front of an item only once the text is non-empty, so {"a", "b"} with ", "
// gives "a, b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : separator) + item;
    }
    return text;
}

nlohmann::ordered_json panelJson(const link::PanelGeometry& panel) {
    return {{"width", panel.width},
            {"height", panel.height},
            {"scale", panel.scale},
            {"notchHeight", panel.notchHeight},
            {"widthMillimeters", panel.widthMillimeters},
            {"heightMillimeters", panel.heightMillimeters},
            {"refreshRate", panel.refreshRate}};
}

// A missing interface is still reported: as JSON, "link" is null beside the watched name; as text,
// it is a line of its own. An interface that is up with index 4 and has no addresses reads "link
// NAME (index 4): up, no addresses".
void printLink(const std::string& watched, const std::optional<discovery::BridgeState>& state, bool json) {
    if (json) {
        nlohmann::ordered_json link = nullptr;
        if (state) {
            link = {{"name", state->name},
                    {"index", state->index},
                    {"isLinkUp", state->isLinkUp},
                    {"addresses", state->addresses}};
        }
        ToolOutput::json({{"link", link}, {"interface", watched}});
    } else if (!state) {
        ToolOutput::line("link " + watched + ": no such interface");
    } else {
        ToolOutput::line(
            "link " + state->name + " (index " + std::to_string(state->index) +
            "): " + (state->isLinkUp ? "up" : "down") +
            (state->addresses.empty() ? ", no addresses" : ", addresses " + joined(state->addresses, " ")));
    }
}

// The name and token are taken by value because the coroutine outlives the loop in namesChanged
// that starts it; references to them could dangle after the co_await. Either outcome prints one
// "receiver" entry, unless the token was cancelled in the meantime.
platform::Task<void> resolveAndPrint(std::string name, std::uint32_t index, bool json,
                                     platform::CancellationToken token) {
    try {
        discovery::ResolvedService service = co_await discovery::resolve(name, index, resolveSeconds, token);
        // The link may have gone down or the tool may be ending while this was suspended; a result
        // arriving after that is dropped, not printed.
        if (token.isCancelled()) {
            co_return;
        }
        std::vector<std::string> addresses;
        for (const link::SocketAddress& address : service.addresses) {
            addresses.push_back(address.description());
        }
        // Empty when the TXT record yields no panel; the addresses are still printed, with a null
        // "panel" in JSON or a remark in the text.
        const std::optional<link::PanelGeometry> panel = link::PanelGeometry::fromTXTRecord(service.txt);
        if (json) {
            ToolOutput::json({{"receiver",
                               {{"name", name},
                                {"addresses", addresses},
                                {"txt", service.txt},
                                {"panel", panel ? panelJson(*panel) : nlohmann::ordered_json(nullptr)}}}});
        } else {
            ToolOutput::line(
                "receiver " + name + ": " + joined(addresses, " ") + "; " +
                (panel ? SnapshotFormat::text(*panel) : "no usable panel geometry in its TXT record"));
        }
    } catch (const link::TransportError& error) {
        // A failure that follows cancellation is dropped too, so stopping does not print an error
        // for each pending name.
        if (token.isCancelled()) {
            co_return;
        }
        if (json) {
            ToolOutput::json({{"receiver", {{"name", name}, {"error", error.what()}}}});
        } else {
            ToolOutput::line("receiver " + name + ": " + error.what());
        }
    }
}

// Follows the link and, while it is up, browses on it and resolves every name that appears.
class Discovery {
public:
    Discovery(RunLoop& loop, bool json)
        : loop_(loop)
        , json_(json) {}
    ~Discovery() { stopBrowsing(); }

    // Prints every change, then brings the browser in line with it: no interface or a link that is
    // down stops browsing, a link that is up on a new index restarts it.
    void linkChanged(const std::string& watched, const std::optional<discovery::BridgeState>& state) {
        printLink(watched, state, json_);
        if (!state || !state->isLinkUp) {
            stopBrowsing();
            return;
        }
        // A change that keeps the index, such as a new address, leaves the browser and its known
        // names alone. Going from index 4 to 7 falls through and replaces it, since a browser is
        // tied to one index.
        if (browser_ && browser_->interfaceIndex() == state->index) {
            return;
        }
        stopBrowsing();
        try {
            // Copied because state is the caller's reference, while the callback below runs later.
            const std::uint32_t index = state->index;
            browser_ = std::make_unique<discovery::BonjourBrowser>(
                index, [this, index](const std::vector<std::string>& names) { namesChanged(index, names); });
        } catch (const link::TransportError& error) {
            ToolOutput::error(error.what());
            // Kept as well as ending the loop, because discover reads it right after building the
            // monitor, before the loop runs, and again to pick the exit status.
            failed_ = true;
            loop_.end(1);
        }
    }

    bool failed() const { return failed_; }

    // May be called repeatedly, with or without a browser. The browser goes first so that it adds
    // no names while the rest is reset.
    void stopBrowsing() {
        if (browser_) {
            browser_->stop();
            browser_.reset();
        }
        resolving_.cancel();
        // Running tasks hold the cancelled token; the next round of browsing needs a fresh one, or
        // its results would be dropped at once. Clearing the known names makes that round resolve
        // them all again.
        resolving_ = platform::CancellationToken();
        known_.clear();
    }

private:
    // Receives the whole current list, prints it, and starts a resolve only for names absent from
    // the previous list. With A known, a list of A and B resolves B alone.
    void namesChanged(std::uint32_t index, const std::vector<std::string>& names) {
        if (json_) {
            ToolOutput::json({{"receivers", names}});
        } else {
            ToolOutput::line("receivers: " + (names.empty() ? std::string("none") : joined(names, ", ")));
        }
        // As a set, a name listed twice is resolved once.
        const std::set<std::string> now(names.begin(), names.end());
        for (const std::string& name : now) {
            if (!known_.contains(name)) {
                platform::MainThread::start(&context_, resolveAndPrint(name, index, json_, resolving_));
            }
        }
        // Replaced rather than merged, so a receiver that disappears and comes back is resolved
        // again.
        known_ = now;
    }

    RunLoop& loop_;
    bool json_;
    bool failed_ = false;
    QObject context_; // owns the resolving tasks
    platform::CancellationToken resolving_;
    std::unique_ptr<discovery::BonjourBrowser> browser_;
    std::set<std::string> known_;
};

} // namespace

int discover(const Options& options) {
    const std::optional<std::string> interface = options.value("--interface");
    const std::optional<double> seconds = options.positiveSeconds("--seconds");
    const bool json = options.has("--json");

    RunLoop loop(false);
    // Without --interface, the interface is found as the application finds it, with its settings.
    const settings::StoredDefaults stored;
    // The stored settings matter only when they choose the interface, so a problem with them is
    // not mentioned when --interface is given.
    if (stored.problem() && !interface) {
        ToolOutput::note("ignoring the settings file: " + *stored.problem());
    }
    std::string watched;
    // Declared before the monitor, and so destroyed after it: the monitor's callback refers to
    // both this and the watched name.
    Discovery discovery(loop, json);
    // Reads the watched name by reference at each call, so both branches below fill it in before
    // they build the monitor.
    discovery::BridgeMonitor::OnChange onChange = [&](const std::optional<discovery::BridgeState>& state) {
        discovery.linkChanged(watched, state);
    };
    std::unique_ptr<discovery::BridgeMonitor> monitor;
    if (interface) {
        watched = *interface;
        // The named interface only: no search for a Thunderbolt one.
        monitor = std::make_unique<discovery::BridgeMonitor>(
            onChange, [name = *interface] { return std::optional<std::string>(name); }, std::string());
    } else {
        // A callable: called here for the name to print, and handed to the monitor for its own
        // search.
        auto setting = discovery::BridgeMonitor::setting(stored.defaults());
        watched = discovery::BridgeMonitor::findInterfaceName("/sys/class/net", setting());
        monitor = std::make_unique<discovery::BridgeMonitor>(onChange, setting);
    }
    // Catches a browser that failed while the monitor was being built; the loop is then never
    // entered.
    if (discovery.failed()) {
        return 1;
    }
    // The status passed in is ignored and worked out from failed() instead. Browsing stops first,
    // which cancels pending resolves before the loop exits.
    loop.onEnd([&](int) {
        discovery.stopBrowsing();
        loop.exit(discovery.failed() ? 1 : 0);
    });
    loop.endAfter(seconds);
    const int status = loop.exec();
    monitor.reset();
    return status;
}

} // namespace orvane::tools
